// The fake service itself: recording, scripting, faults and the real
// behaviour of its auth and launcher routes. Driven with a plain HTTP client
// of its own library, independent of the launcher's client.
#include <functional>
#include <set>

#include <gtest/gtest.h>
#include <httplib.h>

#include "devservice/auth_state.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/launcher_routes.hpp"
#include "devservice/packs_routes.hpp"
#include "devservice/totp.hpp"

namespace vm::devservice {
namespace {

// GoogleTest builds a new fixture for each test, so scripts, recorded requests, clock shifts and
// issued tokens never reach the next one. The helpers make a new client per call and take paths
// without the API prefix, the same form that script() and requests() use.
class DevServiceTest : public ::testing::Test {
 protected:
  DevServiceTest() {
    // A fatal assertion cannot be used in a constructor, so a failed start is thrown; GoogleTest
    // then reports the failure and skips the test body.
    if (auto started = svc_.start(); !started) throw std::runtime_error(started.error());
  }
  // The service must be running, as the port is looked up per call. The five-second read time-out
  // bounds a test whose answer never comes; tests that expect a held answer shorten it.
  httplib::Client client(Side side = Side::Primary) {
    httplib::Client c(svc_.options().host, svc_.port(side));
    c.set_read_timeout(5, 0);
    return c;
  }
  std::string path(const std::string& p) const { return svc_.options().api_prefix + p; }
  // An empty bearer leaves the Authorization header out altogether, which is how the tests reach
  // the 401 answers. The result is false when no answer came, so check it before using -> where
  // that can happen.
  httplib::Result post(const std::string& p, const Json& body, const std::string& bearer = "") {
    auto c = client();
    httplib::Headers headers;
    if (!bearer.empty()) headers.emplace("Authorization", "Bearer " + bearer);
    return c.Post(path(p).c_str(), headers, dump_compact(body), "application/json");
  }
  httplib::Result get(const std::string& p, const std::string& bearer = "") {
    auto c = client();
    httplib::Headers headers;
    if (!bearer.empty()) headers.emplace("Authorization", "Bearer " + bearer);
    return c.Get(path(p).c_str(), headers);
  }
  // Needs an answer that arrived: r is dereferenced unchecked, and a body that is not JSON makes
  // parse throw.
  static Json body_of(const httplib::Result& r) { return Json::parse(r->body); }

  DevService svc_;
};

TEST(Totp, Rfc6238Vectors) {
  const char* secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";  // "12345678901234567890"
  EXPECT_EQ(totp_code(secret, 59), "287082");
  EXPECT_EQ(totp_code(secret, 1111111109), "081804");
  EXPECT_EQ(totp_code(secret, 1234567890), "005924");
  EXPECT_EQ(totp_code(secret, 2000000000), "279037");
  // Codes change every 30 seconds: 59 lies in step 1 (30 to 59), 89 in step 2 and 119 in step 3. A
  // code is still accepted one step late, but not two.
  EXPECT_TRUE(totp_accepts(secret, "287082", 59 + 30));
  EXPECT_FALSE(totp_accepts(secret, "287082", 59 + 60));
  // A secret that cannot be decoded gives no code, so callers must check before dereferencing.
  EXPECT_EQ(totp_code("not base32!", 0), std::nullopt);
}

TEST_F(DevServiceTest, RecordsEveryRequest) {
  auto c = client(Side::Mirror);
  // Sent to the mirror so that the recorded side differs from the helpers' default, and with %20
  // so that the raw query and its decoded value can be told apart.
  auto r = c.Post(path("/auth/login?x=1&y=a%20b").c_str(), httplib::Headers{{"X-Test", "v"}}, "{}", "application/json");
  ASSERT_TRUE(r);
  // The empty object lacks the login fields, so the route refuses it; the request must be recorded
  // all the same.
  EXPECT_EQ(r->status, 422);
  auto seen = svc_.requests("POST", "/auth/login");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].side, Side::Mirror);
  EXPECT_EQ(seen[0].query, "x=1&y=a%20b");
  EXPECT_EQ(seen[0].query_value("y"), "a b");
  // Sent as X-Test and looked up as x-test: header names match whatever their case.
  EXPECT_EQ(seen[0].header("x-test"), "v");
  EXPECT_EQ(seen[0].body, "{}");
  // The request is already recorded, so this returns without using up its second. It has to come
  // before clear_requests, which would take the count back to zero.
  EXPECT_TRUE(svc_.wait_for("POST", "/auth/login", 1, std::chrono::seconds(1)));
  svc_.clear_requests();
  EXPECT_TRUE(svc_.requests().empty());
}

TEST_F(DevServiceTest, ScriptsAnswerInOrderThenTheRouteAgain) {
  svc_.script("GET", "/yggdrasil", Reply::text(503, "text/html", "<b>busy</b>"), 2);
  // Bound to the mirror: the third primary request below gets the route's 200, not this 418, and
  // the script is still there when the mirror is asked.
  svc_.script("GET", "/yggdrasil", Reply::detail(418, "teapot"), 1, Side::Mirror);
  for (int i = 0; i < 2; ++i) {
    auto r = get("/yggdrasil");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html");
    EXPECT_EQ(r->body, "<b>busy</b>");
  }
  EXPECT_EQ(get("/yggdrasil")->status, 200);
  auto mirror = client(Side::Mirror).Get(path("/yggdrasil").c_str());
  EXPECT_EQ(mirror->status, 418);

  // Unlike the counted scripts above, this one does not run out; clear_scripts is what brings the
  // route back.
  svc_.script("GET", "/yggdrasil", Reply::empty(204), DevService::kAlways);
  EXPECT_EQ(get("/yggdrasil")->status, 204);
  EXPECT_EQ(get("/yggdrasil")->status, 204);
  svc_.clear_scripts();
  EXPECT_EQ(get("/yggdrasil")->status, 200);
}

// Each step queues one answer and spends it with one request before the next is queued. A script
// left unused would turn up in the following step.
TEST_F(DevServiceTest, Faults) {
  svc_.script("GET", "/yggdrasil", Reply::drop());
  auto dropped = get("/yggdrasil");
  EXPECT_FALSE(dropped) << "no answer at all";

  Reply cut = Reply::text(200, "application/octet-stream", std::string(10000, 'z'));
  cut.fault = Fault::DropMidBody;
  svc_.script("GET", "/yggdrasil", cut);
  auto partial = get("/yggdrasil");
  // A client may report a cut body as an error or hand over what it got; both pass, but the full
  // 10000 bytes must not arrive.
  EXPECT_TRUE(!partial || partial->body.size() < 10000);

  Reply stalled = Reply::text(200, "application/octet-stream", std::string(10000, 'z'));
  // The first 100 of 10000 bytes are sent and then nothing more, so only the client's read
  // time-out, set to one second here, ends the call.
  stalled.stall_after = 100;
  svc_.script("GET", "/yggdrasil", stalled);
  auto c = client();
  c.set_read_timeout(1, 0);
  auto held = c.Get(path("/yggdrasil").c_str());
  EXPECT_FALSE(held);

  Reply trickle = Reply::text(200, "text/plain", std::string(3000, 'q'));
  // 3000 bytes at 500 a chunk make six chunks with short pauses, which the client must join into
  // the whole body.
  trickle.chunk_bytes = 500;
  trickle.chunk_pause = std::chrono::milliseconds(1);
  svc_.script("GET", "/yggdrasil", trickle);
  auto slow = get("/yggdrasil");
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->body, std::string(3000, 'q'));

  // Only the delay is scripted; the answer still comes from the real route, hence 200.
  svc_.script("GET", "/yggdrasil", Reply::route_after(std::chrono::milliseconds(10)));
  EXPECT_EQ(get("/yggdrasil")->status, 200);
}

TEST_F(DevServiceTest, AnswerDelayHoldsEveryAnswerUntilLifted) {
  // The delay is far longer than the client's one-second read time-out, so an answer that does
  // arrive can only be one that was not held.
  svc_.set_answer_delay(std::chrono::hours(24));
  auto c = client();
  c.set_read_timeout(1, 0);
  EXPECT_FALSE(c.Get(path("/yggdrasil").c_str())) << "a route's answer is held";
  svc_.script("GET", "/yggdrasil", Reply::detail(503, "maintenance"));
  EXPECT_FALSE(c.Get(path("/yggdrasil").c_str())) << "so is a scripted one";
  EXPECT_EQ(svc_.count("GET", "/yggdrasil"), 2u) << "held answers, not refused requests";

  svc_.set_answer_delay(std::chrono::milliseconds(0));
  // The scripted 503 was spent on the second held request although its answer never arrived, so
  // the route answers here.
  EXPECT_EQ(get("/yggdrasil")->status, 200);
}

TEST_F(DevServiceTest, RoutesWithParametersAndUnknownPaths) {
  svc_.route("GET", "/probe-items/{item_id}", [](const Request& r) { return Reply::json(200, Json{{"id", r.params.at("item_id")}}); });
  // The path is split into segments before it is decoded: %2F stays inside the single item_id
  // segment and only then becomes a slash, giving "a/b c".
  auto r = get("/probe-items/a%2Fb%20c");
  ASSERT_TRUE(r);
  EXPECT_EQ(body_of(r)["id"], "a/b c");
  EXPECT_EQ(svc_.requests("GET", "/probe-items/a%2Fb%20c").size(), 1u) << "recorded as sent";
  // A parameter needs at least one character, so an empty last segment does not match the route.
  EXPECT_EQ(get("/probe-items/")->status, 404);
  EXPECT_EQ(get("/nothing")->status, 404);
  EXPECT_EQ(client().Get("/outside/api")->status, 404);

  svc_.route("GET", "/probe-items/{item_id}", [](const Request&) { return Reply::empty(204); });
  EXPECT_EQ(get("/probe-items/x")->status, 204) << "a second registration replaces the first";
}

// Every picture the demo's records name on the product site (skins, the
// news picture, case and reward images) answers on the site's own path, so a
// build whose site origin is this service shows them; other paths do not.
TEST_F(DevServiceTest, ServesEveryPictureTheDemoRecordsNameOnTheSite) {
  const std::string token = svc_.auth().issue("guardian").access_token;
  std::set<std::string> named;
  // A std::function rather than auto, because the lambda calls itself. It keeps strings that begin
  // with /media/; walking an object visits its values, not its keys, and the set drops repeats.
  std::function<void(const Json&)> collect = [&](const Json& j) {
    if (j.is_string() && j.get<std::string>().rfind("/media/", 0) == 0) named.insert(j.get<std::string>());
    if (j.is_structured()) for (const auto& item : j) collect(item);
  };
  for (const char* route : {"/users/me", "/friends/online", "/cases/overlay", "/launcher/dashboard"}) {
    auto r = get(route, token);
    ASSERT_TRUE(r) << route;
    ASSERT_EQ(r->status, 200) << route << ": " << r->body;
    collect(body_of(r));
  }
  // The comparison is exact in both directions: a picture added to or dropped from these demo
  // records must be changed here too.
  EXPECT_EQ(named, (std::set<std::string>{"/media/cases/starter.png", "/media/news/spring-update.png",
                                          "/media/rewards/backpack.png", "/media/rewards/coin.png",
                                          "/media/skins/guardian.png", "/media/skins/sunfletch.png"}));
  for (const auto& picture : named) {
    // Asked without path(): pictures live on the site's own path, outside the API prefix.
    auto r = client().Get(picture.c_str());
    ASSERT_TRUE(r) << picture;
    EXPECT_EQ(r->status, 200) << picture;
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/png") << picture;
    // Comparing the eight-byte PNG signature catches an error text that is merely labelled
    // image/png.
    EXPECT_EQ(r->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << picture;
  }
  EXPECT_EQ(client().Get("/media/skins/nobody.png")->status, 404);
  EXPECT_EQ(client().Get("/media/../keys/test-signing-key.pem")->status, 404);
  EXPECT_EQ(client().Post("/media/rewards/coin.png", "", "image/png")->status, 404);
}

// The manifest routes keep the text they built, and a pack that changed in
// any way (a file's content, the list, the pack gone) is never answered with
// the text of its old content.
TEST_F(DevServiceTest, ManifestRoutesAnswerThePackAsItIsNow) {
  auto& packs = svc_.state<PacksState>();
  PackSpec pack;
  pack.id = "cached";
  pack.files = {{"f1", "mods/a.jar", "first"}, {"f2", "config/b.cfg", "plain"}};
  pack.optional_files = {{"o1", "mods/opt1.jar", "one"}, {"o2", "mods/opt2.jar", "two"}};
  packs.put_pack(pack);
  const std::string admin = svc_.auth().issue("admin").access_token;
  auto manifest = [&]() {
    auto c = client();
    return c.Get(path("/packs/cached").c_str(), httplib::Headers{{"X-Launcher-Version", "0.5.4"}});
  };
  auto admin_manifest = [&](const Json& ids) {
    return post("/launcher/packs/cached/admin-manifest", Json{{"optional_file_ids", ids}}, admin);
  };
  // What the routes answer is what the builder makes of the pack now.
  auto expect_current = [&](const char* step) {
    SCOPED_TRACE(step);
    // Read afresh at each step, so the expected text follows the latest change. The pack must
    // exist here, so this is not called while it is removed.
    const PackSpec now = *packs.pack("cached");
    // The first pass may build the text and the second may be given the kept one; both must match
    // the builder.
    for (int i = 0; i < 2; ++i) {
      auto plain = manifest();
      ASSERT_TRUE(plain);
      ASSERT_EQ(plain->status, 200) << plain->body;
      EXPECT_EQ(plain->get_header_value("Content-Type"), "application/json");
      EXPECT_EQ(plain->body, dump_compact(pack_manifest_json(svc_, now)));
      // Order, repeats and unknown ids make no difference: both lists come down to o1 and o2 and
      // must give the same text.
      for (const Json& ids : {Json::array({"o2", "o1", "o2"}), Json::array({"o1", "o2", "nope"})}) {
        auto chosen = admin_manifest(ids);
        ASSERT_TRUE(chosen);
        ASSERT_EQ(chosen->status, 200) << chosen->body;
        EXPECT_EQ(chosen->body, dump_compact(pack_manifest_json(svc_, now, {"o1", "o2"}))) << ids.dump();
      }
      // A smaller choice must get its own text, not the one just kept for both files.
      auto one = admin_manifest(Json::array({"o2"}));
      ASSERT_TRUE(one);
      EXPECT_EQ(one->body, dump_compact(pack_manifest_json(svc_, now, {"o2"})));
    }
  };
  expect_current("first build");
  EXPECT_EQ(packs.manifest_text(svc_, "cached"), packs.manifest_text(svc_, "cached")) << "built once, then kept";
  const std::string before = manifest()->body;

  ASSERT_TRUE(packs.set_file_content("cached", "f1", "second"));
  expect_current("a file's content changed");
  // expect_current compares the route with the builder, so it would also pass if both ignored the
  // new content. Comparing with the text saved earlier shows that the hash really moved.
  EXPECT_NE(manifest()->body, before);
  EXPECT_NE(body_of(manifest())["files"][0]["sha256"], Json::parse(before)["files"][0]["sha256"]);

  ASSERT_TRUE(packs.set_file_content("cached", "o2", "changed"));
  expect_current("an optional file's content changed");

  pack.files.push_back({"f3", "mods/c.jar", "third"});
  packs.put_pack(pack);
  expect_current("the pack put again with another file");
  // Two files plus f3 make three; the two optional files are not listed in the plain manifest.
  EXPECT_EQ(body_of(manifest())["files"].size(), 3u);

  // Its text was served a moment ago, so a 404 shows that kept text does not outlive the pack.
  packs.remove_pack("cached");
  EXPECT_EQ(manifest()->status, 404);
  EXPECT_EQ(admin_manifest(Json::array())->status, 404);
  packs.put_pack(pack);
  expect_current("the pack back");
  packs.clear();
  EXPECT_EQ(manifest()->status, 404);
}

TEST_F(DevServiceTest, LoginRefreshRotationExpiryLogout) {
  auto login = post("/auth/login", Json{{"username", "player"}, {"password", "player-pass"}});
  ASSERT_EQ(login->status, 200);
  auto pair = body_of(login);
  const std::string access = pair["access_token"], refresh = pair["refresh_token"];
  EXPECT_EQ(body_of(get("/users/me", access))["username"], "player");
  EXPECT_EQ(get("/users/me")->status, 401);
  EXPECT_EQ(get("/users/me", "bogus")->status, 401);

  auto rotated = post("/auth/refresh", Json{{"refresh_token", refresh}});
  ASSERT_EQ(rotated->status, 200);
  const std::string access2 = body_of(rotated)["access_token"], refresh2 = body_of(rotated)["refresh_token"];
  EXPECT_NE(refresh2, refresh);
  // A refresh token works once: the first use returned a new pair, so sending the old one again is
  // refused.
  auto again = post("/auth/refresh", Json{{"refresh_token", refresh}});
  EXPECT_EQ(again->status, 401);
  EXPECT_EQ(body_of(again)["detail"], "Refresh token already used");

  // Moves the service's own clock, so the access token expires without any waiting. The refresh
  // token outlasts it, and the logout below still accepts it.
  svc_.advance_clock(std::chrono::minutes(16));
  auto expired = get("/users/me", access2);
  EXPECT_EQ(expired->status, 401);
  EXPECT_EQ(body_of(expired)["detail"], "Token expired");

  EXPECT_EQ(post("/auth/logout", Json{{"refresh_token", refresh2}})->status, 200);
  EXPECT_EQ(post("/auth/refresh", Json{{"refresh_token", refresh2}})->status, 401);
}

TEST_F(DevServiceTest, LoginRefusals) {
  struct Case {
    Json body;
    int status;
    std::string detail;
  };
  // Computed from the service's clock, not the machine's, because the login route judges the code
  // by the former.
  const std::string code = *totp_code(kDemoTotpSecret, svc_.now());
  // The rows run in order against one service. A wrong password and an unknown name must give the
  // same detail, so the answer does not reveal which names exist.
  const Case cases[] = {
      {Json{{"username", "player"}, {"password", "wrong"}}, 401, "Invalid username or password"},
      {Json{{"username", "nobody"}, {"password", "x"}}, 401, "Invalid username or password"},
      {Json{{"username", "guardian"}, {"password", "guardian-pass"}}, 401, "2FA code required"},
      {Json{{"username", "guardian"}, {"password", "guardian-pass"}, {"totp_code", "000000"}}, 401, "Invalid 2FA code"},
      {Json{{"username", "guardian"}, {"password", "guardian-pass"}, {"totp_code", code}}, 200, ""},
      {Json{{"username", "player"}}, 422, "username and password are required"},
  };
  for (const auto& c : cases) {
    auto r = post("/auth/login", c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.body.dump();
    // An empty detail marks the row that succeeds, whose answer carries tokens instead.
    if (!c.detail.empty()) {
      EXPECT_EQ(body_of(r)["detail"], c.detail);
    }
  }
}

TEST_F(DevServiceTest, HeartbeatAndLauncherRoutes) {
  auto pair = svc_.auth().issue("player");
  EXPECT_EQ(post("/launcher/heartbeat", Json{{"launcher_version", "0.5.4"}})->status, 401);
  EXPECT_EQ(post("/launcher/heartbeat", Json{{"launcher_version", "0.5.4"}, {"pack_id", "p"}}, pair.access_token)->status,
            200);
  // The token is good here, so the 422 comes from the missing launcher_version.
  EXPECT_EQ(post("/launcher/heartbeat", Json{{"pack_id", "p"}}, pair.access_token)->status, 422);

  auto check = get("/launcher/check?current_version=0.5.4&os=linux&arch=x64");
  EXPECT_EQ(body_of(check)["update_available"], false);
  svc_.state<LauncherState>().set_offer({"0.6.0", 99});
  // state() must return the same object each time; otherwise the offer set above would never reach
  // the check route.
  EXPECT_EQ(&svc_.state<LauncherState>(), &svc_.state<LauncherState>());
  auto newer = body_of(get("/launcher/check?current_version=0.5.4&os=linux&arch=x64"));
  EXPECT_EQ(newer["update_available"], true);
  EXPECT_EQ(newer["size"], 99);
  EXPECT_EQ(get("/launcher/check?os=linux")->status, 422);
  EXPECT_EQ(get("/launcher/download?os=linux&arch=x64")->status, 200);
  EXPECT_TRUE(body_of(get("/yggdrasil")).is_object());
}

TEST_F(DevServiceTest, StoppedServerRefusesConnections) {
  // Read before the stop and used for a hand-made client, so the request goes to the very port
  // that was listening.
  const int port = svc_.port(Side::Primary);
  svc_.stop(Side::Primary);
  httplib::Client c(svc_.options().host, port);
  EXPECT_FALSE(c.Get(path("/yggdrasil").c_str()));
  // The two sides stop separately: the mirror still answers.
  EXPECT_TRUE(client(Side::Mirror).Get(path("/yggdrasil").c_str()));
}

}  // namespace
}  // namespace vm::devservice
