// The one road of every social command to the service: the stored token,
// one request with the bearer through the route failover, the command's own
// texts for a status, an unreadable body and no base answering. No refresh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>

#include "social/cases_commands.hpp"
#include "social/dashboard.hpp"
#include "social/friends.hpp"
#include "social/notifications.hpp"
#include "social_fixture.hpp"

namespace vm::social {
namespace {

using devservice::Reply;
using devservice::Side;
using ::testing::StartsWith;

// One row per command. Each test below runs once for every row, so a new command gets the whole
// set by adding a row to command_cases().
struct CommandCase {
  // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  std::function<Result<Json>(AppHandle&)> run;
  std::string method;
  std::string path;   // as the service records it (no query)
  std::string query;  // raw
  // When no base answers, the error is network_prefix, label, " failed on all API routes: " and
  // the last base tried. For the overlay it starts "Cases overlay network error: fetch cases
  // overlay failed on all API routes: ".
  std::string label;
  std::string network_prefix;
  // The failure for a status; `detail` is the service's "detail".
  std::function<std::string(long status, const std::string& detail)> status_text;
  // The failure for a 2xx body that does not decode; nullopt: a success.
  std::optional<std::string> parse_text;
};

// Marking read gives a Status with no value; a success becomes JSON null so that it fits the type
// of run, and a failure keeps its error.
Result<Json> as_null(Status st) {
  if (!st) return std::move(st).take_error();
  return Json(nullptr);
}

// Builds a status text that ignores the service's detail: plain("Failed to mark read ({})") called
// with 500 gives "Failed to mark read (500)". The format is known only at run time, so fmt's
// compile-time check has to be bypassed.
std::function<std::string(long, const std::string&)> plain(std::string format) {
  return [format](long status, const std::string&) { return fmt::format(fmt::runtime(format), status); };
}

// open_case is the one row that repeats the service's detail in its error, and
// mark_notifications_read the one without a parse text, as it reads no body. The two list rows
// share a path and differ in the query, which is why the query is held apart from the path.
std::vector<CommandCase> command_cases() {
  return {
      {"get_friends_online", [](AppHandle& a) { return get_friends_online(a); }, "GET", "/friends/online", "",
       "fetch friends", "Network error: ", plain("Failed to fetch friends ({})"),
       "Failed to parse friends: error decoding response body"},
      {"get_dashboard", [](AppHandle& a) { return get_dashboard(a); }, "GET", "/launcher/dashboard", "",
       "fetch dashboard", "Network error: ", plain("Failed to fetch dashboard ({})"),
       "Failed to parse dashboard: error decoding response body"},
      {"get_cases_overlay", [](AppHandle& a) { return get_cases_overlay(a); }, "GET", "/cases/overlay", "",
       "fetch cases overlay", "Cases overlay network error: ", plain("Failed to fetch cases ({})"),
       "Failed to parse cases overlay: error decoding response body"},
      {"open_case",
       [](AppHandle& a) { return open_case(a, devservice::kDemoCaseId, devservice::kDemoPackId, "road-key-1"); },
       "POST", "/cases/case-starter/open", "", "open case", "Case open network error: ",
       [](long status, const std::string& detail) { return fmt::format("Failed to open case ({}): {}", status, detail); },
       "Failed to parse case opening: error decoding response body"},
      {"get_notifications", [](AppHandle& a) { return get_notifications(a, false); }, "GET", "/notifications/", "",
       "fetch notifications", "Network error: ", plain("Failed to fetch notifications ({})"),
       "Failed to parse notifications: error decoding response body"},
      {"get_notifications_unread", [](AppHandle& a) { return get_notifications(a, true); }, "GET",
       "/notifications/", "unread_only=true", "fetch notifications", "Network error: ",
       plain("Failed to fetch notifications ({})"), "Failed to parse notifications: error decoding response body"},
      {"get_unread_count", [](AppHandle& a) { return get_unread_count(a); }, "GET", "/notifications/unread-count", "",
       "fetch unread count", "Network error: ", plain("Failed to fetch unread count ({})"),
       "Failed to parse unread count: error decoding response body"},
      {"mark_notifications_read", [](AppHandle& a) { return as_null(mark_notifications_read(a, {})); }, "POST",
       "/notifications/mark-read", "", "mark notifications read", "Network error: ", plain("Failed to mark read ({})"),
       std::nullopt},
  };
}

class ServiceRoadTest : public social::test::SocialTest, public ::testing::WithParamInterface<CommandCase> {
 protected:
  const CommandCase& command() const { return GetParam(); }
  Result<Json> run() { return command().run(app()); }
  // Filters on the command's own method and path, so a token refresh would not appear here; the
  // tests count that separately.
  std::vector<devservice::Request> sent() { return svc().requests(command().method, command().path); }
  std::vector<Side> sides() {
    std::vector<Side> out;
    for (const auto& r : sent()) out.push_back(r.side);
    return out;
  }
  // Without a side the reply is for whichever base is asked; times is how many answers it covers.
  void script(Reply reply, int times = 1, std::optional<Side> side = std::nullopt) {
    svc().script(command().method, command().path, std::move(reply), times, side);
  }
};

TEST_P(ServiceRoadTest, OneRequestWithTheBearerToTheCommandsPath) {
  auto answer = run();
  ASSERT_TRUE(answer) << answer.error();
  auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].side, Side::Primary);
  EXPECT_EQ(requests[0].query, command().query);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + tokens().access_token);
  EXPECT_EQ(requests[0].header("X-Launcher-Version"), "0.5.4");
  EXPECT_EQ(svc().count("POST", "/auth/refresh"), 0u);
}

TEST_P(ServiceRoadTest, NoStoredTokensFailWithTheVaultsTextAndSendNothing) {
  ASSERT_TRUE(service::clear_stored_tokens(app()));
  auto answer = run();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "No stored launcher session: " + std::string(platform::kNoEntryText));
  // No filter here: neither the command nor a refresh may have gone out.
  EXPECT_TRUE(svc().requests().empty());
}

TEST_P(ServiceRoadTest, AStoredTokenWithAControlCharacterIsRefusedAndNeverSent) {
  // A line break would end the Authorization header and begin a new one. The NUL case needs its
  // length spelled out, since a plain literal would stop at the NUL. The last one holds U+0085, a
  // control character outside ASCII that a check for bytes under 0x20 would miss.
  const std::vector<std::string> bad_tokens = {"t\r\nX-Injected: 1", "t\nX-Injected: 1", std::string("t\0u", 3),
                                              "t\tu", "t\x7fu", "t\xc2\x85u"};
  for (const auto& bad : bad_tokens) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    // Put straight into the store with a good refresh token, so only the access token can be the
    // cause.
    env_->store().put(service::kAuthTokensAccount, service::tokens_secret_text({bad, tokens().refresh_token}));
    auto answer = run();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Invalid stored launcher tokens: a launcher token holds a control character");
    EXPECT_TRUE(svc().requests().empty());
  }
}

struct StatusCase {
  std::string name;
  int status;
};

TEST_P(ServiceRoadTest, AStatusOutsideTwoHundredsIsTheCommandsTextWithNoRefresh) {
  // For these statuses the first base's word is final, unlike the 502 and 503 in the next test.
  for (const StatusCase& c : {StatusCase{"refused token", 401}, StatusCase{"not found", 404},
                              StatusCase{"conflict", 409}, StatusCase{"server error", 500}}) {
    SCOPED_TRACE(c.name);
    // Each pass must see its own request alone, or sides() would list the earlier ones too.
    svc().clear_requests();
    script(Reply::detail(c.status, "refused here"));
    auto answer = run();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), command().status_text(c.status, "refused here"));
    EXPECT_EQ(sides(), std::vector<Side>{Side::Primary}) << "no second base, no second attempt";
    EXPECT_EQ(svc().count("POST", "/auth/refresh"), 0u);
  }
}

TEST_P(ServiceRoadTest, AGatewayStatusMovesOnToTheMirrorAndFromTheLastBaseIsTaken) {
  script(Reply::detail(502, "bad gateway"), 1, Side::Primary);
  auto moved = run();
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(sides(), (std::vector<Side>{Side::Primary, Side::Mirror}));

  // The mirror answers first now; a gateway status from both: the last is taken.
  svc().clear_requests();
  script(Reply::detail(503, "unavailable"), 1, Side::Mirror);
  script(Reply::detail(502, "bad gateway"), 1, Side::Primary);
  auto last = run();
  ASSERT_FALSE(last);
  // The mirror's 503 is dropped and the primary's 502 reported, because the primary was asked
  // last.
  EXPECT_EQ(last.error(), command().status_text(502, "bad gateway"));
  EXPECT_EQ(sides(), (std::vector<Side>{Side::Mirror, Side::Primary}));
}

TEST_P(ServiceRoadTest, AnHtmlPageMovesOnAndFromTheLastBaseIsAnUnreadableBody) {
  // The status is 200, so it is the HTML content, not the status, that makes the client move on.
  const Reply html = Reply::text(200, "text/html", "<html><body>Maintenance</body></html>");
  script(html, 1, Side::Primary);
  auto moved = run();
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(sides(), (std::vector<Side>{Side::Primary, Side::Mirror}));

  svc().clear_requests();
  // Two replies with no side: the mirror, which answered last, takes the first and the primary the
  // second.
  script(html, 2);
  auto last = run();
  EXPECT_EQ(sides(), (std::vector<Side>{Side::Mirror, Side::Primary}));
  if (command().parse_text) {
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error(), *command().parse_text);
  } else {
    EXPECT_TRUE(last) << "a success needs no body";
  }
}

TEST_P(ServiceRoadTest, ADroppedAnswerMovesOnAndNoAnswerAtAllIsTheNetworkText) {
  script(Reply::drop(), 1, Side::Primary);
  auto moved = run();
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(sides(), (std::vector<Side>{Side::Primary, Side::Mirror}));

  // On both bases, every time: the client retries a dropped reused connection once itself.
  svc().clear_requests();
  script(Reply::drop(), devservice::DevService::kAlways);
  auto none = run();
  ASSERT_FALSE(none);
  // The mirror was tried first (it answered last) and the primary last.
  EXPECT_THAT(none.error(), StartsWith(command().network_prefix + command().label +
                                       " failed on all API routes: " + base(Side::Primary) + ": "));
  std::string lower = none.error();
  // tolower on a negative char is undefined, hence the step through unsigned char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_THAT(lower, ::testing::HasSubstr("network error")) << "the page looks for this phrase, lower-cased";
}

TEST_P(ServiceRoadTest, EveryBaseDownNamesTheLastBase) {
  svc().stop(Side::Primary);
  svc().stop(Side::Mirror);
  auto none = run();
  ASSERT_FALSE(none);
  // No base has answered in this fixture yet, so the order is primary, then mirror, and the mirror
  // is named; in the dropped-answer test it is the other way round. Only the start is compared,
  // since more text follows the base.
  EXPECT_THAT(none.error(), StartsWith(command().network_prefix + command().label + " failed on all API routes: " +
                                       base(Side::Mirror) + ": "));
}

// Ends each test's name with the row's name instead of an index, as in
// EveryBaseDownNamesTheLastBase/open_case.
INSTANTIATE_TEST_SUITE_P(SocialCommands, ServiceRoadTest, ::testing::ValuesIn(command_cases()),
                         [](const auto& test_info) { return test_info.param.name; });

}  // namespace
}  // namespace vm::social
