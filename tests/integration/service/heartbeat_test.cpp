// The heartbeat against the fake service, with a sleeper the test drives.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/runtime.hpp"
#include "platform/credentials.hpp"
#include "service/heartbeat.hpp"
#include "support/service_env.hpp"

namespace vm::service {
namespace {

using devservice::Reply;
using devservice::Side;

// The heartbeat's own timer chain on a clock the test moves: each step fires
// the next due call on the test's thread.
class SteppedTimers final : public Timers {
 public:
  // Nothing runs here: the task waits in pending_ until step() fires it. next_ is raised before it
  // is stored, so the first id is 1 and 0 stays free.
  TimerId call_after(std::chrono::milliseconds delay, Task task) override {
    pending_.push_back({++next_, delay, std::move(task)});
    return next_;
  }
  void cancel(TimerId id) override {
    std::erase_if(pending_, [&](const Pending& p) { return p.id == id; });
  }
  // Fires the one pending call; its delay is recorded.
  void step() {
    ASSERT_EQ(pending_.size(), 1u) << "one beat is scheduled at a time";
    // The entry leaves pending_ before its task runs, because a beat schedules the next one
    // through call_after(). Run in place, the task could be moved by the growing vector while it
    // executes.
    Pending next = std::move(pending_.front());
    pending_.erase(pending_.begin());
    waits.push_back(next.delay);
    next.task();
  }
  std::size_t pending() const { return pending_.size(); }
  // Delays of the calls already fired, in firing order. A call that is still pending is not in
  // here yet.
  std::vector<std::chrono::milliseconds> waits;

 private:
  struct Pending {
    TimerId id;
    std::chrono::milliseconds delay;
    Task task;
  };
  std::vector<Pending> pending_;
  TimerId next_ = 0;
};

// A credential store whose reads throw while `exploding` is set.
class ThrowingCredentialStore final : public platform::CredentialStore {
 public:
  // The inner store is held by reference and must outlive this wrapper. Writes and removals still
  // reach it while reads throw.
  explicit ThrowingCredentialStore(platform::CredentialStore& inner) : inner_(inner) {}
  Result<std::optional<std::string>> read(std::string_view account) override {
    if (exploding) throw std::runtime_error("the credential store fell over");
    return inner_.read(account);
  }
  Status write(std::string_view account, std::string_view secret) override { return inner_.write(account, secret); }
  Result<bool> remove(std::string_view account) override { return inner_.remove(account); }
  bool exploding = false;

 private:
  platform::CredentialStore& inner_;
};

class HeartbeatTest : public ::testing::Test {
 protected:
  // The running pack id is set through free functions and outlives the fixture, so it is cleared
  // at both ends. A pack left over from one test would add pack_id to the bodies another test
  // sends.
  HeartbeatTest() { set_running_pack_id(std::nullopt); }
  ~HeartbeatTest() override { set_running_pack_id(std::nullopt); }
  devservice::DevService& svc() { return env_.service(); }
  AppHandle& app() { return env_.app(); }
  std::size_t beats() { return svc().count("POST", "/launcher/heartbeat"); }
  std::size_t refreshes() { return svc().count("POST", "/auth/refresh"); }

  test::ServiceEnv env_;
};

TEST_F(HeartbeatTest, RhythmWithoutASessionSendsNothing) {
  SteppedTimers timers;
  start_heartbeat(app(), timers);
  for (int i = 0; i < 4; ++i) timers.step();
  using std::chrono::milliseconds;
  // The first delay comes from start_heartbeat(), the other three from beats one to three. Beat
  // four has asked for a fifth, which is the one still pending.
  EXPECT_EQ(timers.waits, (std::vector<milliseconds>{milliseconds(5000), milliseconds(60000), milliseconds(60000),
                                                     milliseconds(60000)}));
  EXPECT_EQ(timers.pending(), 1u);
  // The missing session is noticed before a request goes out, and it does not end the chain. The
  // direct call below shows the error text, which the timer chain does not hand back.
  EXPECT_EQ(svc().requests().size(), 0u);
  EXPECT_EQ(send_heartbeat(app()).error(), "No launcher session");
}

TEST_F(HeartbeatTest, BeatsWithASession) {
  env_.sign_in("player");
  SteppedTimers timers;
  start_heartbeat(app(), timers);
  timers.step();
  timers.step();
  EXPECT_EQ(beats(), 2u);
}

TEST_F(HeartbeatTest, ABeatThatThrowsIsReportedAndTheNextOneStillComes) {
  env_.sign_in("player");
  ThrowingCredentialStore throwing(env_.store());
  // Swapped in after the sign-in, so the tokens already lie in the inner store and the second beat
  // can read them once `exploding` is off.
  app().credentials = &throwing;
  SteppedTimers timers;
  start_heartbeat(app(), timers);

  throwing.exploding = true;
  // The capture spans this one beat, so the exact comparison also proves that the failure is
  // reported once and that nothing else is printed.
  testing::internal::CaptureStderr();
  timers.step();
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reported, "Heartbeat failed: the credential store fell over\n");
  EXPECT_EQ(beats(), 0u);
  ASSERT_EQ(timers.pending(), 1u) << "the chain goes on after a beat that threw";

  throwing.exploding = false;
  timers.step();
  EXPECT_EQ(beats(), 1u);
  // This delay was asked for by the beat that threw: a failure neither shortens nor stretches the
  // wait.
  EXPECT_EQ(timers.waits.back(), HEARTBEAT_INTERVAL);
}

TEST_F(HeartbeatTest, BodyCarriesTheRunningPack) {
  auto tokens = env_.sign_in("player");
  ASSERT_TRUE(send_heartbeat(app()));
  set_running_pack_id(std::string("vanilla+"));
  ASSERT_TRUE(send_heartbeat(app()));
  auto seen = svc().requests("POST", "/launcher/heartbeat");
  ASSERT_EQ(seen.size(), 2u);
  // Without a running pack the field is left out rather than sent as null.
  EXPECT_EQ(seen[0].body, R"({"launcher_version":"0.5.4"})");
  EXPECT_EQ(seen[1].body, R"({"launcher_version":"0.5.4","pack_id":"vanilla+"})");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + tokens.access_token);
  EXPECT_EQ(running_pack_id(), "vanilla+");
}

TEST_F(HeartbeatTest, FirstUnauthorizedAnswerRefreshesOnce) {
  auto old = env_.sign_in("player");
  // After sixteen minutes the service refuses the access token from the sign-in. The first
  // heartbeat draws a 401, one refresh follows, and the heartbeat is sent again with the new
  // token: two heartbeats, one refresh.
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

// Marks a case whose number of refresh requests is not checked; the value itself is never compared
// with a count.
constexpr std::size_t kAnyCount = static_cast<std::size_t>(-1);

TEST_F(HeartbeatTest, Failures) {
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, Reply, int>> scripts;  // path, reply, times (both sides)
    // Compared as a prefix, so a text ending in ": " leaves the route details after it open.
    std::string error;
    std::size_t refreshes;
  };
  // In "401 twice" the refresh has no script and succeeds; the repeated heartbeat then meets the
  // second 401 and gives up, hence one refresh and not two.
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
    // The service is shared by all cases, so requests left from the previous one would be added to
    // this case's refresh count.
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
    // "401 twice" is left out because its refresh succeeded and replaced the stored pair. In the
    // other cases no new pair was obtained, so the one from the sign-in must still be there.
    if (std::string(c.name) != "401 twice") {
      EXPECT_EQ(env_.stored_tokens(), tokens) << "nothing is signed out";
    }
    // A reply scripted for a side that was not asked stays queued and would answer a later case.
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
  // The index of the route that answered is remembered, and list_api_routes() puts that route
  // first, so the next request starts at the mirror.
  EXPECT_EQ(env_.routes().get(), 1u);
  EXPECT_EQ(list_api_routes(env_.api()).front(), env_.base(Side::Mirror));
}

TEST_F(HeartbeatTest, SetUpJobBeatsOnTheRunTimesTimers) {
  env_.sign_in("player");
  // No timers are passed, so the first beat comes after the real delay of 5 seconds and not on a
  // step of the test; the 30 seconds below are an upper bound.
  start_heartbeat(app());
  EXPECT_TRUE(svc().wait_for("POST", "/launcher/heartbeat", 1, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace vm::service
