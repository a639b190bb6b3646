// Player session flows against the fake service.
#include <gtest/gtest.h>

#include <thread>

#include "devservice/totp.hpp"
#include "service/heartbeat.hpp"
#include "service/player_session.hpp"
#include "support/service_env.hpp"

namespace vm::service {
namespace {

using devservice::Reply;
using devservice::Side;

class SessionTest : public ::testing::Test {
 protected:
  devservice::DevService& svc() { return env_.service(); }
  AppHandle& app() { return env_.app(); }
  // Reads the settings afresh on each call and is empty when no user is stored, so tests check it
  // before dereferencing.
  std::optional<Json> stored_user() { return env_.settings()->get(kUserKey); }
  // Uses the service's clock, so the code stays right after a test has advanced that clock.
  std::string current_code() { return *devservice::totp_code(devservice::kDemoTotpSecret, svc().now()); }
  // Queues one reply on each base, so the answer is the same whether a request stays on the
  // primary or moves to the mirror. The side that is not asked keeps its reply until
  // clear_scripts.
  void script_both(const std::string& method, const std::string& path, const Reply& reply) {
    svc().script(method, path, reply, 1, Side::Primary);
    svc().script(method, path, reply, 1, Side::Mirror);
  }
  Json user_json(const std::string& username) { return svc().auth().account(username)->profile_json(); }

  test::ServiceEnv env_;
};

TEST_F(SessionTest, LoginWithoutCode) {
  auto user = auth_login(app(), "player", "player-pass", std::nullopt);
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->username, "player");
  EXPECT_EQ(user->role, "user");
  EXPECT_FALSE(user->skin_url);

  auto login = svc().requests("POST", "/auth/login").at(0);
  // With no code given, the totp_code key is left out of the body altogether rather than sent as
  // null.
  EXPECT_EQ(login.body, R"({"password":"player-pass","username":"player"})");
  EXPECT_EQ(login.header("Authorization"), std::nullopt);
  EXPECT_EQ(login.header("Content-Type"), "application/json");

  auto tokens = env_.stored_tokens();
  EXPECT_EQ(tokens.access_token.rfind("at_", 0), 0u);
  // The profile is fetched with the token the login has just issued, so login is two requests:
  // tokens first, then the user.
  EXPECT_EQ(svc().requests("GET", "/users/me").at(0).header("Authorization"), "Bearer " + tokens.access_token);

  ASSERT_TRUE(stored_user());
  // The saved record has its keys in alphabetical order and keeps an absent skin as an explicit
  // null.
  EXPECT_EQ(dump_compact(*stored_user()),
            R"({"email":"player@vornmarch.test","email_verified":true,"id":"u-1001","is_tester":false,"role":"user",)"
            R"("skin_url":null,"username":"player","uuid":"6f1c3b6e-2a4d-4c1e-9f3a-1b2c3d4e5f60"})");
  // Tokens belong in the credential store; the settings file holds the user record but must not
  // contain the access token.
  EXPECT_EQ(env_.headless().dir().read("data/settings.json").find(tokens.access_token), std::string::npos);
}

TEST_F(SessionTest, LoginWithOneTimeCode) {
  auto without = auth_login(app(), "guardian", "guardian-pass", std::nullopt);
  EXPECT_EQ(without.error(), "Login failed (401): 2FA code required");
  EXPECT_FALSE(stored_user());

  // An empty string is not the same as no code: it is sent as given and refused as invalid,
  // whereas nullopt gets the answer that a code is required.
  EXPECT_EQ(auth_login(app(), "guardian", "guardian-pass", std::string("")).error(),
            "Login failed (401): Invalid 2FA code");
  EXPECT_EQ(svc().requests("POST", "/auth/login").at(1).body,
            R"({"password":"guardian-pass","totp_code":"","username":"guardian"})");

  const std::string code = current_code();
  auto with = auth_login(app(), "guardian", "guardian-pass", code);
  ASSERT_TRUE(with) << with.error();
  EXPECT_EQ(with->skin_url, "/media/skins/guardian.png");
  // Index 2 is the third login request of this test, after the one without a code and the one with
  // an empty code.
  EXPECT_EQ(svc().requests("POST", "/auth/login").at(2).body,
            R"({"password":"guardian-pass","totp_code":")" + code + R"(","username":"guardian"})");
}

TEST_F(SessionTest, FailedLoginsLeaveTheEarlierSession) {
  // A single space is not an empty string, yet it must be refused as a blank token.
  Json blank_tokens{{"access_token", " "}, {"refresh_token", "r"}};
  Json user_without_uuid = user_json("player");
  user_without_uuid.erase("uuid");
  struct Case {
    const char* name;
    // An empty list leaves the fake service to answer by its own rules, as in the wrong password
    // case.
    std::vector<std::pair<std::string, Reply>> scripts;  // path -> reply (both sides)
    std::string error;
  };
  // The rows follow the login's stages: refusal by the service, reading the tokens, fetching and
  // reading the profile, and storing. The blank token row also scripts a good profile, because the
  // login must get past that stage before the refusal to store can show. A detail that is not a
  // string makes the error quote the entire body.
  const Case cases[] = {
      {"wrong password", {}, "Login failed (401): Invalid username or password"},
      {"plain refusal", {{"/auth/login", Reply::text(401, "text/plain", "Unauthorized")}}, "Login failed (401): Unauthorized"},
      {"empty detail", {{"/auth/login", Reply::json(401, Json{{"detail", ""}})}}, "Login failed (401): "},
      {"object detail", {{"/auth/login", Reply::json(400, Json{{"detail", Json{{"a", 1}}}})}},
       R"(Login failed (400): {"detail":{"a":1}})"},
      {"unreadable tokens", {{"/auth/login", Reply::json(200, Json{{"access_token", "a"}})}},
       "Failed to parse token response: missing field `refresh_token`"},
      {"profile refused", {{"/users/me", Reply::detail(500, "boom")}}, "Failed to fetch user profile"},
      {"profile unreadable", {{"/users/me", Reply::json(200, user_without_uuid)}},
       "Failed to parse user: missing field `uuid`"},
      {"blank access token",
       {{"/auth/login", Reply::json(200, blank_tokens)}, {"/users/me", Reply::json(200, user_json("player"))}},
       "Refusing to store empty launcher tokens"},
      {"an access token with a line break",
       {{"/auth/login", Reply::json(200, Json{{"access_token", "a\r\nX-Injected: 1"}, {"refresh_token", "r"}})}},
       "Failed to parse token response: a launcher token holds a control character"},
      {"a refresh token with a control character",
       {{"/auth/login", Reply::json(200, Json{{"access_token", "a"}, {"refresh_token", "r\x01"}})}},
       "Failed to parse token response: a launcher token holds a control character"},
  };
  // Signs in as a different account, so any overwriting by the failed player logins would show up
  // in both the tokens and the user.
  auto earlier = env_.sign_in("admin");
  const Json earlier_user = *stored_user();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [path, reply] : c.scripts)
      script_both(path == "/users/me" ? "GET" : "POST", path, reply);
    // Wrapped in std::string so that the text is compared and not two pointers.
    const std::string password = std::string(c.name) == "wrong password" ? "nope" : "player-pass";
    auto user = auth_login(app(), "player", password, std::nullopt);
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error(), c.error);
    // Nothing may be written until every stage has succeeded; a login that saved tokens before
    // reading the profile would fail here.
    EXPECT_EQ(env_.stored_tokens(), earlier);
    EXPECT_EQ(*stored_user(), earlier_user);
    // A refusal from the primary leaves the mirror's copy unspent, and it would otherwise be there
    // to answer a later case.
    svc().clear_scripts();
  }
  // Looks over the recorded requests of all cases: the line break inside the scripted token must
  // not have turned into a header of its own.
  for (const auto& request : svc().requests()) EXPECT_FALSE(request.header("X-Injected")) << request.path;
}

TEST_F(SessionTest, LoginWithNoBaseAnswering) {
  // Without a side, this stops both bases.
  svc().stop();
  auto user = auth_login(app(), "player", "player-pass", std::nullopt);
  ASSERT_FALSE(user);
  // The error names the mirror because it is the last base tried. rfind with position 0 is a
  // starts-with test; the rest of the text is the network detail.
  EXPECT_EQ(user.error().rfind("Network error: login failed on all API routes: " + env_.base(Side::Mirror) + ": ", 0), 0u)
      << user.error();
}

TEST_F(SessionTest, StoredUserAcrossARestart) {
  ASSERT_TRUE(auth_login(app(), "player", "player-pass", std::nullopt));
  const auto tokens = env_.stored_tokens();

  // A new process: a fresh settings store read from the file, fresh route
  // state and client; the credential store persists.
  AppHandle restarted = app();
  // The copied handle would otherwise share the slot with the settings already loaded, and the
  // test would pass without the file being read.
  restarted.settings_slot = std::make_shared<AppHandle::SettingsSlot>();
  RouteState routes;
  Api api(svc().bases(), routes);
  // The handle only points at this local, so its uses must end before the test returns.
  restarted.api = &api;
  auto user = auth_get_stored_user(restarted);
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->username, "player");
  EXPECT_EQ(svc().requests("GET", "/users/me").back().header("Authorization"), "Bearer " + tokens.access_token);
  // The access token is still valid, so a restart alone must not spend the refresh token.
  EXPECT_EQ(svc().count("POST", "/auth/refresh"), 0u);
}

TEST_F(SessionTest, ExpiredAccessTokenIsRefreshedOnce) {
  ASSERT_TRUE(auth_login(app(), "player", "player-pass", std::nullopt));
  const auto before = env_.stored_tokens();
  // Sixteen minutes is past the life of the access token but within that of the refresh token.
  svc().advance_clock(std::chrono::minutes(16));

  auto user = validate_stored_session(app());
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->username, "player");
  EXPECT_EQ(svc().count("POST", "/auth/refresh"), 1u);
  EXPECT_EQ(svc().requests("POST", "/auth/refresh").at(0).body, R"({"refresh_token":")" + before.refresh_token + "\"}");
  // The refresh token travels in the body only; the expired access token is not sent along.
  EXPECT_EQ(svc().requests("POST", "/auth/refresh").at(0).header("Authorization"), std::nullopt);
  const auto after = env_.stored_tokens();
  EXPECT_NE(after.access_token, before.access_token);
  // Both tokens are replaced, so a client that kept the old refresh token would be left holding a
  // spent pair.
  EXPECT_NE(after.refresh_token, before.refresh_token);

  // The second check must use the saved new token; the refresh count staying at 1 proves that it
  // did.
  ASSERT_TRUE(validate_stored_session(app()));
  EXPECT_EQ(svc().count("POST", "/auth/refresh"), 1u) << "the new access token works";
}

TEST_F(SessionTest, RefusedRefreshSignsOut) {
  ASSERT_TRUE(auth_login(app(), "player", "player-pass", std::nullopt));
  // 24 * 31 is 744 hours, long enough for the refresh token to have run out as well, so the
  // service refuses the refresh itself.
  svc().advance_clock(std::chrono::hours(24 * 31));
  EXPECT_EQ(validate_stored_session(app()).error(), "Session expired. Please log in again.");
  EXPECT_FALSE(stored_user());
  EXPECT_FALSE(env_.store().get(kAuthTokensAccount));
  // The user and the tokens are both gone by now, so the second call stops at the missing user and
  // gives a different message from the first.
  EXPECT_EQ(validate_stored_session(app()).error(), "Not logged in");
}

// Only a refusal of the refresh ends the session. Throttling, server errors, dropped connections
// and unreadable answers may pass, so the tokens and the user must stay for a later try.
TEST_F(SessionTest, RefreshFailuresOtherThanRefusalKeepTheSession) {
  struct Case {
    const char* name;
    Reply reply;
    std::string error_start;
  };
  const Case cases[] = {
      {"service unavailable", Reply::detail(503, "maintenance"), "Refresh error: refresh session failed (503): maintenance"},
      {"throttled", Reply::detail(429, "slow down"), "Refresh error: refresh session failed (429): slow down"},
      {"server error", Reply::text(500, "text/plain", "oops"), "Refresh error: refresh session failed (500): oops"},
      {"unreachable", Reply::drop(), "Refresh error: refresh session failed on all API routes: "},
      {"unreadable", Reply::json(200, Json{{"access_token", "x"}}), "Parse refresh error: missing field `refresh_token`"},
  };
  ASSERT_TRUE(auth_login(app(), "player", "player-pass", std::nullopt));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken again for each case, so every comparison is with the state just before that failure.
    const auto tokens = env_.stored_tokens();
    const Json user = *stored_user();
    // Forces a refresh by refusing the access token on either base, without moving the clock.
    script_both("GET", "/users/me", Reply::detail(401, "Token expired"));
    // Two replies per base, because a dropped request may be sent once more on a fresh connection.
    // The second attempt must meet the same failure and not the service's normal answer.
    svc().script("POST", "/auth/refresh", c.reply, 2, Side::Primary);
    svc().script("POST", "/auth/refresh", c.reply, 2, Side::Mirror);
    auto checked = validate_stored_session(app());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().substr(0, c.error_start.size()), c.error_start) << checked.error();
    EXPECT_EQ(env_.stored_tokens(), tokens);
    EXPECT_EQ(*stored_user(), user);
    // Leftover replies would mix with those of the next case, since a plain HTTP error uses fewer
    // of them than a drop.
    svc().clear_scripts();
  }
}

TEST_F(SessionTest, NoBaseAnsweringKeepsTheSession) {
  auto tokens = env_.sign_in("player");
  // With no base up, the profile request already fails, so the error speaks of fetching the user
  // and not of refreshing.
  svc().stop();
  auto checked = validate_stored_session(app());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().rfind("Network error: fetch stored user failed on all API routes: ", 0), 0u)
      << checked.error();
  EXPECT_EQ(env_.stored_tokens(), tokens);
  EXPECT_TRUE(stored_user());
}

TEST_F(SessionTest, ProfileAnswers) {
  env_.sign_in("player");
  const Json stored = *stored_user();

  Json without_uuid = user_json("player");
  without_uuid.erase("uuid");
  // A successful status with an unreadable profile does not count against the session: the check
  // returns the stored user and leaves the settings as they were.
  svc().script("GET", "/users/me", Reply::json(200, without_uuid));
  auto kept = validate_stored_session(app());
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(write_user_value(*kept), stored);
  EXPECT_EQ(*stored_user(), stored);

  // Copies the account, changes the role and adds it again under the same username, which replaces
  // the entry in the service.
  auto account = *svc().auth().account("player");
  account.role = "moderator";
  svc().auth().add_account(account);
  auto fresh = validate_stored_session(app());
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->role, "moderator");
  // A readable profile is written back, so later offline reads see the new role too.
  EXPECT_EQ((*stored_user())["role"], "moderator");
}

TEST_F(SessionTest, StoredStateThatCannotBeChecked) {
  // A number where an object belongs gives an error about the stored user; it is not treated as
  // being signed out.
  env_.settings()->set(kUserKey, 5);
  EXPECT_EQ(validate_stored_session(app()).error().rfind("Invalid stored user: invalid type", 0), 0u);
  // Now the user is readable but no tokens were ever stored, so the check gets one step further
  // and fails at the credential store.
  env_.settings()->set(kUserKey, user_json("player"));
  EXPECT_EQ(validate_stored_session(app()).error(),
            "No stored launcher session: No matching entry found in secure storage");
}

TEST_F(SessionTest, ConcurrentRefreshesSpendTheTokenOnce) {
  ASSERT_TRUE(auth_login(app(), "player", "player-pass", std::nullopt));
  // Makes the access token stale for every thread, so each caller has a reason to refresh.
  svc().advance_clock(std::chrono::minutes(16));
  // Keep the refresh in flight for a while so that the callers overlap.
  svc().script("POST", "/auth/refresh", Reply::route_after(std::chrono::milliseconds(300)));

  std::vector<std::thread> threads;
  std::atomic<int> checks_ok{0}, beats_ok{0};
  // Four rounds of two threads give eight callers, mixing session checks with heartbeats because
  // both can start a refresh.
  for (int i = 0; i < 4; ++i) {
    // The lambdas capture locals by reference, which holds because all threads are joined before
    // the counters are read or go out of scope.
    threads.emplace_back([&] {
      if (validate_stored_session(app())) ++checks_ok;
    });
    threads.emplace_back([&] {
      if (send_heartbeat(app())) ++beats_ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(checks_ok.load(), 4);
  EXPECT_EQ(beats_ok.load(), 4);
  // A refresh replaces the refresh token, so callers that arrive while one is running must wait
  // and take up its result instead of sending the old token again.
  EXPECT_EQ(svc().count("POST", "/auth/refresh"), 1u);
  EXPECT_TRUE(stored_user());
}

TEST_F(SessionTest, Logout) {
  ASSERT_TRUE(auth_login(app(), "player", "player-pass", std::nullopt));
  const auto tokens = env_.stored_tokens();
  ASSERT_TRUE(auth_logout(app()));
  auto logout = svc().requests("POST", "/auth/logout");
  // Stops the test here if the count is wrong, because the lines below index the first entry.
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].body, R"({"refresh_token":")" + tokens.refresh_token + "\"}");
  // The refresh token in the body identifies the session, so logout works without a valid access
  // token.
  EXPECT_EQ(logout[0].header("Authorization"), std::nullopt);
  EXPECT_FALSE(stored_user());
  EXPECT_FALSE(env_.store().get(kAuthTokensAccount));
  // Checks the file itself and not just the loaded settings, since a user left on disk would
  // return at the next start.
  EXPECT_EQ(env_.headless().dir().read("data/settings.json").find("\"user\""), std::string::npos);
  // Asks the account store directly, so the result does not depend on the client having forgotten
  // the token.
  EXPECT_EQ(svc().auth().refresh(tokens.refresh_token).status, 401) << "the service revoked the session";
}

TEST_F(SessionTest, LogoutWithoutSessionOrService) {
  // With nothing stored, logout succeeds and sends no request.
  ASSERT_TRUE(auth_logout(app()));
  EXPECT_EQ(svc().count("POST", "/auth/logout"), 0u);

  env_.sign_in("player");
  svc().stop();
  // Telling the service is best effort: with both bases down the local session is still removed
  // and success reported.
  ASSERT_TRUE(auth_logout(app()));
  EXPECT_FALSE(stored_user());
  EXPECT_FALSE(env_.store().get(kAuthTokensAccount));
}

TEST_F(SessionTest, LogoutNeverReportsSuccessWhileTokensStayStored) {
  env_.sign_in("player");
  // Makes the store refuse deletion while reads go on working.
  env_.store().fail_removes("the keyring is locked");
  EXPECT_EQ(auth_logout(app()).error(), "Credential vault delete error: the keyring is locked");
  EXPECT_TRUE(env_.store().get(kAuthTokensAccount));
  // The user record must not go before the tokens are deleted; otherwise a failed delete would
  // show a signed-out launcher whose tokens are still stored.
  EXPECT_TRUE(stored_user()) << "still signed in, consistently";
}

}  // namespace
}  // namespace vm::service
