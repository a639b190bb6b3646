// A real Java program as the game: its output arrives as "game:log" lines in
// order per stream, kill_game ends it, and its end clears the running state,
// sends the heartbeat without a pack and then "stopped".
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/version.hpp"
#include "game/game_commands.hpp"
#include "game/game_session.hpp"
#include "java_fixture.hpp"
#include "loopback_service.hpp"
#include "platform/credentials.hpp"
#include "service/heartbeat.hpp"
#include "support/headless_app.hpp"

namespace vm::game {
namespace {

class OneAccountCredentials : public platform::CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view account) override {
    if (account == "auth_tokens") return std::optional<std::string>{R"({"access_token":"at","refresh_token":"rt"})"};
    return std::optional<std::string>{};
  }
  Status write(std::string_view, std::string_view) override { return {}; }
  Result<bool> remove(std::string_view) override { return false; }
};

std::vector<std::string> lines_of(const std::vector<Json>& logs, const std::string& stream) {
  std::vector<std::string> out;
  for (const auto& l : logs)
    if (l["stream"] == stream) out.push_back(l["line"].get<std::string>());
  return out;
}

bool has_status(const std::vector<test::RecordedEvent>& events, const char* status) {
  for (const auto& e : events)
    if (e.name == "launch:status" && e.payload["status"] == status) return true;
  return false;
}

class GameSessionJavaTest : public ::testing::Test {
 protected:
  GameSessionJavaTest() : api_(service_) {
    app_.handle().credentials = &credentials_;
    app_.handle().api = &api_.api();
    service_.on("POST", "/launcher/heartbeat",
                [](const httplib::Request&, httplib::Response& res) { test::LoopbackService::answer_json(res, 200, "{}"); });
  }

  std::unique_ptr<platform::ChildProcess> start_java(const std::string& mode) {
    auto child = launcher_->spawn({test::kJava, {"-cp", test::kJavaFixtures.string(), "GameOutput", mode}, dir_.path()});
    EXPECT_TRUE(child) << child.error();
    return child ? std::move(child).value() : nullptr;
  }

  // The end's steps as this build has them, plus a probe of what the end had
  // done when the closing steps ran.
  GameSessionSteps steps() {
    auto s = default_game_session_steps();
    s.after_overlay_cleared = [this](AppHandle&, const EndedGame& ended) {
      std::lock_guard lock(mu_);
      at_close_ = {service_.requests().size(), has_status(app_.events().events(), "stopped"),
                   ended.owned_game_process};
    };
    return s;
  }

  std::vector<test::RecordedRequest> heartbeats() {
    std::vector<test::RecordedRequest> out;
    for (auto& r : service_.requests())
      if (r.path == "/api/v1/launcher/heartbeat") out.push_back(r);
    return out;
  }

  struct AtClose {
    std::size_t requests = 0;
    bool stopped_sent = true;
    bool owned = false;
  };

  test::TempDir dir_;
  test::LoopbackService service_;
  test::LoopbackApi api_;
  test::HeadlessApp app_;
  OneAccountCredentials credentials_;
  std::unique_ptr<platform::ProcessLauncher> launcher_ = platform::linux_process::make_process_launcher();
  std::mutex mu_;
  AtClose at_close_;
};

const std::vector<std::string> kStdout = {"out-1", "out-2", "", "mid\rcr", "tail"};
// The line that is not UTF-8 shows with replacement characters.
const std::vector<std::string> kStderr = {"err-1", "\xef\xbf\xbd\xef\xbf\xbdx", "err-2 \xc3\xa9"};

TEST_F(GameSessionJavaTest, KillGameEndsARunningGameAndTheEndCleansUp) {
  service::set_running_pack_id("p1");
  auto child = start_java("wait");
  ASSERT_NE(child, nullptr);
  const std::uint32_t pid = start_game_session(app_.handle(), std::move(child), {"p1", "Pack One"}, steps());
  EXPECT_EQ(game_process_pid(), pid);

  // Everything up to the unterminated last line arrives while the game runs;
  // "ready" on stderr says the game has written all of it.
  std::vector<std::string> stderr_lines = kStderr;
  stderr_lines.push_back("ready");
  ASSERT_TRUE(app_.events().wait_for_count("game:log", 8));
  auto logs = app_.events().payloads("game:log");
  EXPECT_EQ(lines_of(logs, "stdout"), std::vector<std::string>(kStdout.begin(), kStdout.end() - 1));
  EXPECT_EQ(lines_of(logs, "stderr"), stderr_lines);
  EXPECT_FALSE(has_status(app_.events().events(), "stopped"));

  CallContext ctx{app_.handle(), "main"};
  auto killed = kill_game(ctx, Args{});
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_TRUE(killed->is_null());

  ASSERT_TRUE(app_.events().wait_for([](const auto& events) { return has_status(events, "stopped"); }));
  ASSERT_TRUE(app_.events().wait_for_count("game:log", 9));  // the last line, at the end of the stream
  EXPECT_EQ(lines_of(app_.events().payloads("game:log"), "stdout"), kStdout);

  EXPECT_FALSE(game_process_pid());
  EXPECT_FALSE(service::running_pack_id());
  auto beats = heartbeats();
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0].body, R"({"launcher_version":")" + format_app_version() + R"("})");
  EXPECT_EQ(beats[0].authorization, "Bearer at");
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(at_close_.requests, 1u) << "the heartbeat is sent before the closing steps";
    EXPECT_FALSE(at_close_.stopped_sent) << "\"stopped\" comes last";
    EXPECT_TRUE(at_close_.owned);
  }

  auto again = kill_game(ctx, Args{});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No game process running");
}

TEST_F(GameSessionJavaTest, AGameThatEndsByItselfIsNoticedAndALaterPackIsKept) {
  auto child = start_java("exit");
  ASSERT_NE(child, nullptr);
  service::set_running_pack_id("p1");
  start_game_session(app_.handle(), std::move(child), {"p1", "Pack One"}, steps());
  // A later launch has published its own pack meanwhile.
  service::set_running_pack_id("p2");

  ASSERT_TRUE(app_.events().wait_for([](const auto& events) { return has_status(events, "stopped"); }));
  ASSERT_TRUE(app_.events().wait_for_count("game:log", 8));
  auto logs = app_.events().payloads("game:log");
  EXPECT_EQ(lines_of(logs, "stdout"), kStdout);
  EXPECT_EQ(lines_of(logs, "stderr"), kStderr);
  EXPECT_FALSE(game_process_pid());
  EXPECT_EQ(service::running_pack_id(), "p2");
  ASSERT_EQ(heartbeats().size(), 1u);
  service::set_running_pack_id(std::nullopt);
}

}  // namespace
}  // namespace vm::game
