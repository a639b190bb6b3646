// Route failover against the two servers of the fake service.
#include <gtest/gtest.h>

#include <thread>

#include "service/api_routes.hpp"
#include "support/service_env.hpp"

namespace vm::service {
namespace {

using devservice::Fault;
using devservice::Reply;
using devservice::Side;

// Smallest record the fetch tests can decode. Its one field is required, so a 200 answer with `{}`
// or `{"other":1}` is valid JSON but still a decode error, while unlisted members such as
// `padding` do no harm.
struct Thing {
  bool ok = false;
  static constexpr const char* kRecordName = "Thing";
  static auto fields() { return std::tuple{rec::required("ok", &Thing::ok)}; }
};

constexpr const char* kPath = "/things/1";

Reply ok_json() { return Reply::json(200, Json{{"ok", true}}); }

class FailoverTest : public ::testing::Test {
 protected:
  // The routes answer on both sides. A test's later `script` call takes precedence for the given
  // number of requests on one side, after which the route answers again.
  FailoverTest() {
    env_ = std::make_unique<test::ServiceEnv>();
    svc().route("GET", kPath, [](const devservice::Request&) { return ok_json(); });
    svc().route("POST", kPath, [](const devservice::Request&) { return ok_json(); });
  }
  devservice::DevService& svc() { return env_->service(); }
  Api& api() { return env_->api(); }
  std::string base(Side s) { return env_->base(s); }
  ApiRequest get() {
    ApiRequest r;
    r.path = kPath;
    return r;
  }
  // Sides that received `kPath`, in order.
  std::vector<Side> sides() {
    // Built from the service's own log of GETs: a dropped request still shows up in it, but an
    // attempt on a stopped side does not.
    std::vector<Side> out;
    for (const auto& r : svc().requests("GET", kPath)) out.push_back(r.side);
    return out;
  }

  // gtest makes a new fixture object for each test, so every test starts with the primary
  // preferred (index 0) and an empty request log.
  std::unique_ptr<test::ServiceEnv> env_;
};

// The first request fails on the stopped primary and moves the preferred index from 0 to 1. The
// second starts at the mirror, and the route list now puts it first.
TEST_F(FailoverTest, PrimaryDownMirrorAnswersAndBecomesPreferred) {
  svc().stop(Side::Primary);
  auto first = send_with_failover(api(), "get thing", get());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(api().routes().get(), 1u);
  auto second = send_with_failover(api(), "get thing", get());
  ASSERT_TRUE(second);
  EXPECT_EQ(sides(), (std::vector<Side>{Side::Mirror, Side::Mirror}));
  EXPECT_EQ(list_api_routes(api()).front(), base(Side::Mirror));
}

// The drop is scripted for one request only, so the primary would answer the second one. That it
// goes to the mirror shows the preference outlasts the failure that caused it.
TEST_F(FailoverTest, DroppedConnectionMovesOnAndTheNextRequestStartsOnTheMirror) {
  svc().script("GET", kPath, Reply::drop(), 1, Side::Primary);
  ASSERT_TRUE(send_with_failover(api(), "get thing", get()));
  ASSERT_TRUE(send_with_failover(api(), "get thing", get()));
  EXPECT_EQ(sides(), (std::vector<Side>{Side::Primary, Side::Mirror, Side::Mirror}));
}

TEST_F(FailoverTest, EveryBaseDown) {
  svc().script("GET", kPath, Reply::json(503, Json{{"detail", "down"}}), 1, Side::Primary);
  svc().stop(Side::Mirror);
  auto answer = send_with_failover(api(), "get thing", get());
  ASSERT_FALSE(answer);
  // Only the prefix is compared, since the rest is the transport's own wording for a refused
  // connection.
  const std::string prefix = "get thing failed on all API routes: " + base(Side::Mirror) + ": ";
  EXPECT_EQ(answer.error().substr(0, prefix.size()), prefix) << answer.error();
  // The primary's 503 ("{base} returned HTTP 503") is not in it. (A bare "503"
  // may well be: in the mirror's port number.)
  EXPECT_EQ(answer.error().find(base(Side::Primary)), std::string::npos) << "only the last failure is kept";
  EXPECT_EQ(answer.error().find("returned HTTP"), std::string::npos) << answer.error();

  svc().stop(Side::Primary);
  auto fetched = fetch_json_with_failover<Thing>(api(), "get thing", get());
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().rfind("get thing failed on all API routes: ", 0), 0u) << fetched.error();
}

// What send_with_failover hands back for a primary answer, with a normal mirror.
TEST(FailoverSequences, SendWithFailover) {
  // `status` is what the caller gets, not what the primary sent: a 502 that moves on ends as the
  // mirror's 200. `answered_by` also gives the expected preferred index, 0 for the primary and 1
  // for the mirror.
  struct Case {
    const char* name;
    Reply primary;
    long status;
    Side answered_by;
  };
  // Moving on is not a matter of 5xx as a class, since 500 and 505 are handed back. An HTML body
  // makes a 200 move on, but not a 500.
  const Case cases[] = {
      {"502 moves on", Reply::json(502, Json{{"detail", "bad gateway"}}), 200, Side::Mirror},
      {"503 moves on", Reply::empty(503), 200, Side::Mirror},
      {"524 moves on", Reply::empty(524), 200, Side::Mirror},
      {"200 HTML moves on", Reply::text(200, "text/html", "<html>captive portal</html>"), 200, Side::Mirror},
      {"204 is taken", Reply::empty(204), 204, Side::Primary},
      {"404 is taken", Reply::detail(404, "Not Found"), 404, Side::Primary},
      {"500 is taken", Reply::text(500, "text/html", "oops"), 500, Side::Primary},
      {"505 is taken", Reply::empty(505), 505, Side::Primary},
      {"200 JSON is taken", ok_json(), 200, Side::Primary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment for each case, as a case that moves on leaves the mirror preferred and the
    // next would then skip the primary's script.
    test::ServiceEnv env;
    env.service().route("GET", kPath, [](const devservice::Request&) { return ok_json(); });
    env.service().script("GET", kPath, c.primary, 1, Side::Primary);
    ApiRequest request;
    request.path = kPath;
    auto answer = send_with_failover(env.api(), "get thing", request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(env.routes().get(), c.answered_by == Side::Primary ? 0u : 1u);
    EXPECT_EQ(env.service().requests("GET", kPath).back().side, c.answered_by);
  }
}

TEST_F(FailoverTest, GatewayStatusOnTheLastBaseIsTheAnswer) {
  svc().stop(Side::Primary);
  // Scripted twice, once for the plain send and once for the fetch below.
  svc().script("GET", kPath, Reply::json(502, Json{{"detail", "Bad gateway"}}), 2, Side::Mirror);
  auto answer = send_with_failover(api(), "get thing", get());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 502);
  EXPECT_EQ(api().routes().get(), 1u);

  // Back to the primary, so that the mirror is again the last base tried; a 502 is taken as the
  // answer only there.
  api().routes().set(0);
  auto fetched = fetch_json_with_failover<Thing>(api(), "get thing", get());
  EXPECT_EQ(fetched.error(), "get thing failed (502): Bad gateway");
  EXPECT_EQ(api().routes().get(), 1u);
}

// The primary's 200 JSON would satisfy `send_with_failover`. It is the failed decoding, with `ok`
// missing, that sends the fetch on to the mirror.
TEST_F(FailoverTest, FetchJsonDecodesOnTheNextBase) {
  svc().script("GET", kPath, Reply::json(200, Json{{"other", 1}}), 1, Side::Primary);
  auto thing = fetch_json_with_failover<Thing>(api(), "get thing", get());
  ASSERT_TRUE(thing) << thing.error();
  EXPECT_TRUE(thing->ok);
  EXPECT_EQ(api().routes().get(), 1u);
}

// A refusal from the last base makes it the preferred one, as it did answer; a body that cannot be
// decoded leaves the index at 0. A blank `detail` is no use as a message, so the raw body is shown
// instead.
TEST_F(FailoverTest, FetchJsonFailuresOnTheLastBase) {
  struct Case {
    const char* name;
    Reply mirror;
    std::string error;
    std::size_t active_after;
  };
  const Case cases[] = {
      {"undecodable", Reply::json(200, Json::object()), "get thing JSON/body decode error: missing field `ok`", 0},
      {"refused", Reply::detail(404, "Nope"), "get thing failed (404): Nope", 1},
      {"refused, blank detail", Reply::json(403, Json{{"detail", " "}}), R"(get thing failed (403): {"detail":" "})",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The refused cases leave the index at 1. Without the reset, the next case would start on the
    // mirror and not meet the scripted drop first.
    api().routes().set(0);
    svc().script("GET", kPath, Reply::drop(), 1, Side::Primary);
    svc().script("GET", kPath, c.mirror, 1, Side::Mirror);
    auto thing = fetch_json_with_failover<Thing>(api(), "get thing", get());
    ASSERT_FALSE(thing);
    EXPECT_EQ(thing.error(), c.error);
    EXPECT_EQ(api().routes().get(), c.active_after);
  }
}

// A 401 is an answer, not an outage, so the mirror is never asked. With no JSON `detail` to quote,
// the plain body becomes the message.
TEST_F(FailoverTest, RefusedStatusOnTheFirstBaseIsFinal) {
  svc().script("GET", kPath, Reply::text(401, "text/plain", "Unauthorized"), 1, Side::Primary);
  auto thing = fetch_json_with_failover<Thing>(api(), "get thing", get());
  EXPECT_EQ(thing.error(), "get thing failed (401): Unauthorized");
  EXPECT_EQ(sides(), (std::vector<Side>{Side::Primary}));
}

// The HTML answer is passed over because another base remains. On the last one the content type no
// longer counts, and the text/plain body decodes as JSON.
TEST_F(FailoverTest, LastBaseDecodesWhateverTheContentType) {
  svc().script("GET", kPath, Reply::text(200, "text/html", "<html/>"), 1, Side::Primary);
  svc().script("GET", kPath, Reply::text(200, "text/plain", R"({"ok":true})"), 1, Side::Mirror);
  auto thing = fetch_json_with_failover<Thing>(api(), "get thing", get());
  ASSERT_TRUE(thing) << thing.error();
  EXPECT_TRUE(thing->ok);
}

TEST_F(FailoverTest, BodyCutOffMidwayIsUnreadable) {
  // The status and headers arrive before the cut, so this is reported as a body error and not as
  // "failed on all API routes". The count of 2 at the end means one attempt per base, with no
  // repeat.
  Reply cut = Reply::json(200, Json{{"ok", true}, {"padding", std::string(4000, 'x')}});
  cut.fault = Fault::DropMidBody;
  svc().script("GET", kPath, cut, 1, Side::Primary);
  svc().script("GET", kPath, cut, 1, Side::Mirror);
  auto thing = fetch_json_with_failover<Thing>(api(), "get thing", get());
  ASSERT_FALSE(thing);
  EXPECT_EQ(thing.error().rfind("get thing JSON/body decode error: ", 0), 0u) << thing.error();
  EXPECT_EQ(svc().count("GET", kPath), 2u);
}

TEST_F(FailoverTest, BodyPastTheCapIsUnreadable) {
  // Replaces the fixture's route on both sides with a body of over 500 bytes, so under the limit
  // of 100 the mirror fails just as the primary does.
  svc().route("GET", kPath, [](const devservice::Request&) {
    return Reply::json(200, Json{{"ok", true}, {"padding", std::string(500, 'x')}});
  });
  ApiRequest small = get();
  small.body_limit = 100;
  auto thing = fetch_json_with_failover<Thing>(api(), "get thing", small);
  EXPECT_EQ(thing.error(), "get thing JSON/body decode error: response body exceeds the limit of 100 bytes");
  ApiRequest roomy = get();
  roomy.body_limit = kJsonBodyLimit;
  EXPECT_TRUE(fetch_json_with_failover<Thing>(api(), "get thing", roomy));
}

TEST_F(FailoverTest, EveryAttemptCarriesTheHeadersAndTheBody) {
  svc().script("POST", kPath, Reply::empty(503), 1, Side::Primary);
  ApiRequest post;
  post.method = "POST";
  post.path = kPath;
  post.bearer = "tok-1";
  // "b" before "a" and a non-ASCII letter: the body must keep the insertion order and go out as
  // plain UTF-8, neither sorted nor escaped.
  post.json = Json{{"b", 2}, {"a", "é"}};
  ASSERT_TRUE(send_with_failover(api(), "post thing", post));
  auto seen = svc().requests("POST", kPath);
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.header("X-Launcher-Version"), "0.5.4");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("User-Agent"), std::nullopt);
    EXPECT_EQ(r.body, R"({"b":2,"a":"é"})");
  }
  EXPECT_EQ(seen[0].side, Side::Primary);
  EXPECT_EQ(seen[1].side, Side::Mirror);
}

TEST_F(FailoverTest, SilentBaseTimesOutAndTheMirrorAnswers) {
  // The 20 s delay is far beyond the 300 ms read time-out, so the primary is given up while still
  // silent. This `Api` has its own `RouteState`, and the fixture's stays untouched.
  ClientOptions quick;
  quick.read_timeout = std::chrono::milliseconds(300);
  RouteState routes;
  Api impatient(svc().bases(), routes, quick);
  Reply silent = ok_json();
  silent.delay = std::chrono::seconds(20);
  svc().script("GET", kPath, silent, 1, Side::Primary);
  auto answer = send_with_failover(impatient, "get thing", get());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(routes.get(), 1u);
}

TEST_F(FailoverTest, ClientBuildFailureIsFinalForEveryRequest) {
  int builds = 0;
  RouteState routes;
  // The builder counts its calls: two requests but one build means the failure is remembered and
  // not tried again. Its reason, "no TLS backend", does not reach the caller, and no request
  // reaches the service.
  Api broken(svc().bases(), routes, {}, [&](const ClientOptions&) -> Result<std::unique_ptr<HttpClient>> {
    ++builds;
    return fail_text("no TLS backend");
  });
  EXPECT_EQ(send_with_failover(broken, "get thing", get()).error(), "failed to build HTTP client");
  EXPECT_EQ(fetch_json_with_failover<Thing>(broken, "get thing", get()).error(), "failed to build HTTP client");
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(svc().count("GET", kPath), 0u);
}

TEST_F(FailoverTest, ConcurrentRequestsShareTheClient) {
  std::vector<std::thread> threads;
  // Threads only count their successes; the one check follows the joins, when all 16 × 5 = 80
  // fetches are done. A single failed or undecodable answer leaves the total short.
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k)
        if (auto t = fetch_json_with_failover<Thing>(api(), "get thing", get()); t && t->ok) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 80);
}

}  // namespace
}  // namespace vm::service
