// The whole road against the fake service with the demo pack: sign in,
// synchronise, install Java, launch the real game program of the demo pack
// (with our agent), read its output, stop it with kill_game.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/commands.hpp"
#include "core/version.hpp"
#include "devservice/java_routes.hpp"
#include "devservice/launch_demo_pack.hpp"
#include "game/game_commands.hpp"
#include "game/game_process.hpp"
#include "game/java_download.hpp"
#include "java_fixture.hpp"
#include "launch_fixture.hpp"
#include "service/player_session.hpp"

namespace vm::game {
namespace {

using ::testing::ElementsAre;

// Takes a player from sign-in to a running Java game and back to a stopped one. The pack and the
// runtime have to be on disk before the launch, and the token and proof granted during it are then
// looked for in what the game printed. That output arrives as game:log events, so the test waits
// for the last line of both streams before reading any. The published pack, process id and
// heartbeats are checked while the game runs and again after the stop.
std::vector<std::string> lines_of(const std::vector<Json>& logs, const std::string& stream) {
  std::vector<std::string> out;
  for (const auto& l : logs)
    if (l["stream"] == stream) out.push_back(l["line"].get<std::string>());
  return out;
}

// Matches whole lines and ignores their position; a line that only starts the same does not count.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class LaunchEndToEndTest : public ::testing::Test {
 protected:
  // A fatal failure in here keeps the test body from running, so java_major is set whenever the
  // body uses it.
  void SetUp() override {
    test::use_utf8_locale();
    auto demo = devservice::put_demo_pack(env.service());
    ASSERT_TRUE(demo) << demo.error();
    auto major = devservice::demo_java_major();
    ASSERT_TRUE(major.has_value()) << "this build made no demo Java runtime";
    java_major = *major;
  }

  test::LaunchEnv env;
  std::uint8_t java_major = 0;
};

TEST_F(LaunchEndToEndTest, SignInSyncJavaLaunchOutputAndKill) {
  auto user = service::auth_login(env.app(), "player", "player-pass", std::nullopt);
  ASSERT_TRUE(user) << user.error();

  auto pack = env.sync(devservice::kDemoPackId);
  ASSERT_TRUE(pack) << pack.error();
  test::JavaDownloadParts java(env.env());
  auto installed = download_java(env.app(), java.deps(), java_major);
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_TRUE(is_java_runtime_ready(env.app(), test::java_source_for_tests(), java_major));

  // The 2000 asked for here shows up in the game's output as 2048m.
  auto started = env.launch(devservice::kDemoPackId, env.deps(), 2000);
  ASSERT_TRUE(started) << started.error();
  EXPECT_THAT(env.statuses(), ElementsAre("starting", "running"));
  EXPECT_EQ(service::running_pack_id(), devservice::kDemoPackId);
  ASSERT_TRUE(game_process_pid().has_value());

  // The game's last line on each stream says it got there.
  ASSERT_TRUE(env.events().wait_for([](const std::vector<test::RecordedEvent>& events) {
    // The predicate gets the list of events and starts afresh on each call. Both flags are needed,
    // as the two streams may finish in either order.
    bool out_done = false, err_done = false;
    for (const auto& e : events) {
      if (e.name != "game:log") continue;
      out_done |= e.payload["line"] == "demo-game: running until stopped";
      err_done |= e.payload["line"] == "demo-game: stderr line 2";
    }
    return out_done && err_done;
  })) << dump_compact(env.events().payloads("game:log"));

  // The service proved the device and granted exactly one token and proof.
  auto tokens = env.launches().game_tokens();
  auto proofs = env.launches().launch_proofs();
  ASSERT_EQ(tokens.size(), 1u);
  ASSERT_EQ(proofs.size(), 1u);
  EXPECT_EQ(tokens[0].username, "player");
  EXPECT_EQ(tokens[0].pack_id, devservice::kDemoPackId);

  const auto logs = env.events().payloads("game:log");
  const auto instance = env.instance(devservice::kDemoPackId);
  const auto out = lines_of(logs, "stdout");
  // Guards the two indexed reads below.
  ASSERT_GE(out.size(), 2u);
  // The agent runs first and names the active base's authentication server.
  EXPECT_EQ(out[0], "authlib-injector (demo): authentication server " +
                        env.env().base(devservice::Side::Primary) + "/yggdrasil");
  // Ten arguments are the five name and value pairs listed next.
  EXPECT_EQ(out[1], "demo-game: started with 10 arguments");
  // In the order the game must get them: arg[0] is "--username", arg[1] the name, and so on to
  // arg[9], the assets folder.
  std::vector<std::string> expected_args = {"--username",    user->username,
                                            "--uuid",        user->uuid,
                                            "--accessToken", tokens[0].game_token,
                                            "--gameDir",     instance.string(),
                                            "--assetsDir",   (instance / "assets").string()};
  // The index is part of the expected text, so the order is proved even though contains() ignores
  // position.
  for (std::size_t i = 0; i < expected_args.size(); ++i)
    EXPECT_TRUE(contains(out, "demo-game: arg[" + std::to_string(i) + "]=" + expected_args[i])) << i;
  EXPECT_TRUE(contains(out, "demo-game: vornmarch.launch_proof=" + proofs[0].launch_proof));
  EXPECT_TRUE(contains(out, std::string("demo-game: vornmarch.pack_id=") + devservice::kDemoPackId));
  EXPECT_TRUE(contains(out, "demo-game: vornmarch.launcher_version=" + format_app_version()));
  // The pack's own JVM arguments, filled: the memory after the memory rule.
  EXPECT_TRUE(contains(out, "demo-game: vornmarch.demo.memory=2048m"));
  EXPECT_TRUE(contains(out, "demo-game: vornmarch.demo.natives=" + (instance / "natives").string()));
  EXPECT_EQ(out.back(), "demo-game: running until stopped");
  EXPECT_THAT(lines_of(logs, "stderr"), ElementsAre("demo-game: stderr line 1", "demo-game: stderr line 2"));

  // The heartbeat carried the pack as soon as it was published.
  auto beats = env.heartbeats();
  ASSERT_FALSE(beats.empty());
  EXPECT_EQ(beats.back()["pack_id"], devservice::kDemoPackId);

  // A fatal failure inside a helper ends only the helper; the macro makes it end this test as
  // well.
  ASSERT_NO_FATAL_FAILURE(env.stop_game());
  EXPECT_THAT(env.statuses(), ElementsAre("starting", "running", "stopped"));
  EXPECT_FALSE(service::running_pack_id().has_value());
  EXPECT_FALSE(game_process_pid().has_value());
  // Fetched again because the earlier list was taken while the game ran. The key must be gone, not
  // merely null.
  beats = env.heartbeats();
  EXPECT_FALSE(beats.back().contains("pack_id")) << dump_compact(beats.back());

  CallContext ctx{env.app(), "main"};
  // With the game already stopped, a second kill has to report an error instead of passing as a
  // success.
  auto again = kill_game(ctx, Args{});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No game process running");
}

}  // namespace
}  // namespace vm::game
