// The heartbeat against the fake service, with a sleeper the test drives.
#include <gtest/gtest.h>

#include "service/heartbeat.hpp"
#include "support/service_env.hpp"

namespace vm::service {
namespace {

using devservice::Reply;
using devservice::Side;

// Records the waits and lets the loop run for a fixed number of beats.
class CountingSleeper : public Sleeper {
 public:
  void sleep_for(std::chrono::milliseconds d) override { waits.push_back(d); }
  std::vector<std::chrono::milliseconds> waits;
};

class HeartbeatTest : public ::testing::Test {
 protected:
  HeartbeatTest() { set_running_pack_id(std::nullopt); }
  ~HeartbeatTest() override { set_running_pack_id(std::nullopt); }
  devservice::DevService& svc() { return env_.service(); }
  AppHandle& app() { return env_.app(); }
  std::size_t beats() { return svc().count("POST", "/launcher/heartbeat"); }
  std::size_t refreshes() { return svc().count("POST", "/auth/refresh"); }

  test::ServiceEnv env_;
};

TEST_F(HeartbeatTest, LoopRhythmWithoutASessionSendsNothing) {
  CountingSleeper sleeper;
  int rounds = 0;
  run_heartbeat_loop(app(), sleeper, [&] { return rounds++ < 3; });
  using std::chrono::milliseconds;
  EXPECT_EQ(sleeper.waits, (std::vector<milliseconds>{milliseconds(5000), milliseconds(60000), milliseconds(60000),
                                                      milliseconds(60000)}));
  EXPECT_EQ(svc().requests().size(), 0u);
  EXPECT_EQ(send_heartbeat(app()).error(), "No launcher session");
}

TEST_F(HeartbeatTest, LoopBeatsWithASession) {
  env_.sign_in("player");
  CountingSleeper sleeper;
  int rounds = 0;
  run_heartbeat_loop(app(), sleeper, [&] { return rounds++ < 2; });
  EXPECT_EQ(beats(), 2u);
}

TEST_F(HeartbeatTest, BodyCarriesTheRunningPack) {
  auto tokens = env_.sign_in("player");
  ASSERT_TRUE(send_heartbeat(app()));
  set_running_pack_id(std::string("vanilla+"));
  ASSERT_TRUE(send_heartbeat(app()));
  auto seen = svc().requests("POST", "/launcher/heartbeat");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, R"({"launcher_version":"0.5.4"})");
  EXPECT_EQ(seen[1].body, R"({"launcher_version":"0.5.4","pack_id":"vanilla+"})");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + tokens.access_token);
  EXPECT_EQ(running_pack_id(), "vanilla+");
}

TEST_F(HeartbeatTest, FirstUnauthorizedAnswerRefreshesOnce) {
  auto old = env_.sign_in("player");
  svc().advance_clock(std::chrono::minutes(16));
  ASSERT_TRUE(send_heartbeat(app()));
  EXPECT_EQ(refreshes(), 1u);
  auto seen = svc().requests("POST", "/launcher/heartbeat");
  ASSERT_EQ(seen.size(), 2u);
  const auto fresh = env_.stored_tokens();
  EXPECT_NE(fresh.access_token, old.access_token);
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer " + fresh.access_token)
      << "the new tokens are stored before the second heartbeat";
}

constexpr std::size_t kAnyCount = static_cast<std::size_t>(-1);

TEST_F(HeartbeatTest, Failures) {
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, Reply, int>> scripts;  // path, reply, times (both sides)
    std::string error;
    std::size_t refreshes;
  };
  const Case cases[] = {
      {"401 twice", {{"/launcher/heartbeat", Reply::detail(401, "expired"), 2}}, "Heartbeat failed with HTTP 401", 1},
      {"other status", {{"/launcher/heartbeat", Reply::detail(500, "x"), 1}}, "Heartbeat failed with HTTP 500", 0},
      {"refresh refused",
       {{"/launcher/heartbeat", Reply::detail(401, "expired"), 1}, {"/auth/refresh", Reply::detail(401, "no"), 1}},
       "Heartbeat refresh failed with HTTP 401",
       1},
      {"refresh unreadable",
       {{"/launcher/heartbeat", Reply::detail(401, "expired"), 1},
        {"/auth/refresh", Reply::json(200, Json{{"access_token", "a"}}), 1}},
       "Parse heartbeat refresh response: missing field `refresh_token`",
       1},
      {"refresh unreachable",
       {{"/launcher/heartbeat", Reply::detail(401, "expired"), 1}, {"/auth/refresh", Reply::drop(), 2}},
       "Heartbeat refresh network error: heartbeat refresh failed on all API routes: ",
       kAnyCount},
      {"unreachable", {{"/launcher/heartbeat", Reply::drop(), 2}},
       "Heartbeat network error: heartbeat failed on all API routes: ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    svc().clear_requests();
    auto tokens = env_.sign_in("player");
    for (const auto& [path, reply, times] : c.scripts) {
      svc().script("POST", path, reply, times, Side::Primary);
      svc().script("POST", path, reply, times, Side::Mirror);
    }
    auto result = send_heartbeat(app());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().substr(0, c.error.size()), c.error) << result.error();
    if (c.refreshes != kAnyCount) {
      EXPECT_EQ(svc().count("POST", "/auth/refresh"), c.refreshes);
    }
    if (std::string(c.name) != "401 twice") {
      EXPECT_EQ(env_.stored_tokens(), tokens) << "nothing is signed out";
    }
    svc().clear_scripts();
  }
}

TEST_F(HeartbeatTest, PostWithoutToken) {
  EXPECT_EQ(post_heartbeat(app(), std::nullopt).error(), "No access token");
}

TEST_F(HeartbeatTest, PrimaryDownGoesToTheMirrorAndStaysThere) {
  env_.sign_in("player");
  svc().stop(Side::Primary);
  ASSERT_TRUE(send_heartbeat(app()));
  EXPECT_EQ(env_.routes().get(), 1u);
  EXPECT_EQ(list_api_routes(env_.api()).front(), env_.base(Side::Mirror));
}

TEST_F(HeartbeatTest, SetUpJobBeatsOnTheRunTimesTimers) {
  env_.sign_in("player");
  start_heartbeat(app());
  EXPECT_TRUE(svc().wait_for("POST", "/launcher/heartbeat", 1, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace vm::service
