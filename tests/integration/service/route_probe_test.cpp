// The stable route probe against the two fake bases, with a clock the test sets.
#include <gtest/gtest.h>

#include <deque>

#include "service/route_probe.hpp"
#include "support/service_env.hpp"

namespace vm::service {
namespace {

using devservice::Reply;
using devservice::Side;

// Each reading moves the clock on by the next step given (0 when none is left).
class StepClock : public Clock {
 public:
  // Queues the amount by which one later reading advances, in the order the calls are made.
  void then(std::chrono::milliseconds step) { steps_.push_back(step); }
  std::chrono::steady_clock::time_point steady_now() override {
    // The step is added before the time is returned, so then(0) followed by then(5200) makes the
    // second reading 5200 ms later than the first. Once the queue is empty time stands still, and
    // whatever is measured after that takes 0 ms.
    if (!steps_.empty()) {
      now_ += steps_.front();
      steps_.pop_front();
    }
    return now_;
  }
  // Wall time is pinned; these tests steer the probe through the steady reading alone.
  std::int64_t unix_seconds() override { return 0; }

 private:
  std::chrono::steady_clock::time_point now_{};
  std::deque<std::chrono::milliseconds> steps_;
};

class RouteProbeTest : public ::testing::Test {
 protected:
  devservice::DevService& svc() { return env_.service(); }
  std::string base(Side s) { return env_.base(s); }
  Result<std::string> select() { return select_stable_route(env_.api(), clock_); }

  test::ServiceEnv env_;
  StepClock clock_;
};

TEST_F(RouteProbeTest, PrimaryPassesAndBecomesActive) {
  // Starts on the mirror, so the 0 expected below can only come from the probe writing its choice,
  // not from a default.
  env_.routes().set(1);
  auto chosen = select();
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, base(Side::Primary));
  EXPECT_EQ(env_.routes().get(), 0u);

  auto check = svc().requests("GET", "/launcher/check").at(0);
  EXPECT_EQ(check.query, "current_version=0.5.4&os=linux&arch=x64");
  EXPECT_EQ(check.header("X-Launcher-Version"), "0.5.4");
  auto metadata = svc().requests("GET", "/yggdrasil").at(0);
  // The launcher check above does carry the version header, so the probe adds it to that one
  // request and leaves it off the metadata request.
  EXPECT_EQ(metadata.header("X-Launcher-Version"), std::nullopt) << "the probe client has no default header";
  EXPECT_EQ(svc().count("GET", "/launcher/check"), 1u) << "the mirror is not probed";
}

TEST_F(RouteProbeTest, SlowPrimaryFallsBackToTheMirror) {
  // The first two readings bracket the primary's launcher check, so these steps make it last 5200
  // ms without any real waiting.
  clock_.then(std::chrono::milliseconds(0));
  clock_.then(std::chrono::milliseconds(5200));
  auto chosen = select();
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, base(Side::Mirror));
  EXPECT_EQ(env_.routes().get(), 1u);
}

TEST_F(RouteProbeTest, ExactlyTheLimitStillPasses) {
  clock_.then(std::chrono::milliseconds(0));
  // The limit is inclusive: 5000 ms passes, and the check counts as slow only above that.
  clock_.then(std::chrono::milliseconds(5000));
  auto chosen = select();
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, base(Side::Primary));
}

TEST_F(RouteProbeTest, EveryBaseFailsWithItsOwnCause) {
  clock_.then(std::chrono::milliseconds(0));
  clock_.then(std::chrono::milliseconds(5200));
  // Both steps are used up on the primary, so the mirror's launcher check measures 0 ms and
  // passes. The probe then goes on to the metadata request, where this 503 is the cause reported
  // for the mirror.
  svc().script("GET", "/yggdrasil", Reply::detail(503, "maintenance"), 1, Side::Mirror);
  env_.routes().set(1);
  auto chosen = select();
  ASSERT_FALSE(chosen);
  // Causes are joined with a semicolon in the order the bases were tried, each after its own base
  // address.
  EXPECT_EQ(chosen.error(), "No stable launcher route is available: " + base(Side::Primary) +
                                ": launcher check is too slow: 5200 ms; " + base(Side::Mirror) +
                                ": yggdrasil metadata HTTP 503");
  EXPECT_EQ(env_.routes().get(), 1u) << "nothing chosen, nothing remembered";
}

TEST_F(RouteProbeTest, AnswersThatFailAProbe) {
  struct Case {
    const char* name;
    const char* path;
    Reply reply;
    // Compared as a prefix, because the parse and network errors go on with details that the table
    // leaves out.
    std::string cause;  // after "{primary}: "
  };
  const Case cases[] = {
      {"HTML", "/launcher/check", Reply::text(200, "text/html", "<html/>"), "launcher check did not return JSON"},
      {"array", "/launcher/check", Reply::json(200, Json::array()), "launcher check returned non-object JSON"},
      {"refused", "/launcher/check", Reply::detail(404, "Not Found"), "launcher check HTTP 404"},
      {"not JSON", "/yggdrasil", Reply::text(200, "application/json", "{nope"), "yggdrasil metadata JSON parse error: "},
      {"dropped", "/yggdrasil", Reply::drop(), "yggdrasil metadata network error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Twice: a request on a reused connection that closes unanswered is sent
    // once more on a fresh one, which is the client's own rule.
    svc().script("GET", c.path, c.reply, 2, Side::Primary);
    // The mirror has to fail as well; otherwise it would be chosen and the primary's cause would
    // never reach an error text.
    svc().script("GET", "/launcher/check", Reply::detail(500, "x"), 1, Side::Mirror);
    auto chosen = select();
    ASSERT_FALSE(chosen);
    const std::string prefix = "No stable launcher route is available: " + base(Side::Primary) + ": " + c.cause;
    EXPECT_EQ(chosen.error().substr(0, prefix.size()), prefix) << chosen.error();
    // Searched for rather than compared at a fixed place, since the primary's cause before it can
    // have a tail of varying length.
    EXPECT_NE(chosen.error().find("; " + base(Side::Mirror) + ": launcher check HTTP 500"), std::string::npos);
    // A case may use only one of its two primary replies. The HTML case does, and its leftover
    // would otherwise answer the launcher check of the next case.
    svc().clear_scripts();
  }
}

TEST_F(RouteProbeTest, UnreachableBasesAndBrokenProbeClients) {
  // A refused connection is treated like a failed probe: the mirror is tried next and chosen.
  svc().stop(Side::Primary);
  auto chosen = select();
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, base(Side::Mirror));

  // The third argument replaces the factory that builds the probe's client. Its failure is
  // recorded for each base like any other cause, so the error names both bases even though no
  // request was sent.
  auto no_client = select_stable_route(env_.api(), clock_, [](const ClientOptions&) -> Result<std::unique_ptr<HttpClient>> {
    return fail_text("no sockets");
  });
  EXPECT_EQ(no_client.error(), "No stable launcher route is available: " + base(Side::Primary) +
                                   ": probe client error: no sockets; " + base(Side::Mirror) +
                                   ": probe client error: no sockets");
}

TEST(ProbeClientOptions, TightLimits) {
  ClientOptions base;
  // Set on the base options to show that the certificate setting is carried over while the
  // timeouts and the version header are replaced.
  base.extra_ca_file = "/tmp/ca.pem";
  auto o = probe_client_options(base);
  EXPECT_EQ(o.connect_timeout, std::chrono::seconds(3));
  EXPECT_EQ(o.total_timeout, std::chrono::seconds(6));
  EXPECT_FALSE(o.version_header);
  EXPECT_EQ(o.extra_ca_file, "/tmp/ca.pem");
}

}  // namespace
}  // namespace vm::service
