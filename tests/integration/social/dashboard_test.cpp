// get_dashboard against the fake service: one record from the friends who
// play, the news and the week's minutes, and its reading rules.
#include <gtest/gtest.h>

#include "social/dashboard.hpp"
#include "social_fixture.hpp"

namespace vm::social {
namespace {

using social::test::outcome;

// Checks get_dashboard against the fake service, first on its seeded state and then on scripted
// bodies. The first test also changes the friends and minutes through social() and asks again,
// which shows that the dashboard follows that state. The table test queues one body per row with
// answer_with and compares the entire outcome, either the rewritten record or one fixed failure
// text.
class DashboardTest : public social::test::SocialTest {};

// The full outcome of any unreadable body. One bad part anywhere gives this text and no partial
// dashboard.
constexpr const char* kParseFailure = "error: Failed to parse dashboard: error decoding response body";

TEST_F(DashboardTest, TheSeededDashboardComesFromTheSameFriends) {
  auto answer = get_dashboard(app());
  ASSERT_TRUE(answer) << answer.error();
  // Asserted before the loop, which would pass without checking anything if the list were empty.
  ASSERT_EQ((*answer)["friends_playing"].size(), 2u);
  for (const auto& f : (*answer)["friends_playing"]) EXPECT_EQ(f["is_playing"], true);
  // A reference into the answer, valid only as long as `answer` is.
  const Json& news = (*answer)["news"];
  ASSERT_EQ(news.size(), 2u);
  // Markup and a site-relative image are passed on as the service wrote them.
  EXPECT_EQ(news[0]["image_url"], "/media/news/spring-update.png");
  EXPECT_EQ(news[0]["content"].get<std::string>().find("<b>біоми</b>") != std::string::npos, true);
  // An undeclared key of a post is left out of the answer.
  EXPECT_FALSE(news[0].contains("author"));
  // Absent and null images both come back as null, so the page always finds the key.
  EXPECT_TRUE(news[1]["image_url"].is_null());
  // The total is the sum of the days: 30+45+0+120+60+15+90 = 360.
  EXPECT_EQ(dump_compact((*answer)["weekly_stats"]), R"({"total_minutes":360,"daily_minutes":[30,45,0,120,60,15,90]})");

  // The same friends state: a friend who stops playing leaves the dashboard.
  social().set_friends("player", Json::array());
  // With no minutes set either, the next calls also cover a dashboard for an account without any
  // play time.
  social().set_daily_minutes("player", {});
  // The expected start is exactly 20 characters long, so the number must change with the text. It
  // shows that the call succeeded and that the friends come first in the record.
  EXPECT_EQ(outcome(get_dashboard(app())).substr(0, 20), R"({"friends_playing":[)");
  EXPECT_EQ((*get_dashboard(app()))["friends_playing"].size(), 0u);
}

// Every row states its outcome in full; there is no shorthand for "reads without error" in this
// table.
struct RecordCase {
  std::string name;
  std::string body;
  std::string expected;
};

// A post as it is written back. It serves both the row that leaves image_url out and the row that
// sends null in its place, since the two must give the same result.
const std::string kNewsOut = R"({"id":"n1","title":"T","content":"<p>x</p>","image_url":null,"created_at":"2026-01-01T00:00:00Z"})";
// Used in the bodies only; rows that succeed spell out the expected stats themselves.
const std::string kStats = R"({"total_minutes":0,"daily_minutes":[]})";

// Minutes must be whole numbers from 0 to 4294967295, the u32 maximum; one more fails, and so does
// -1. The number of days is not fixed at seven, as the rows with none, one, two or three show. A
// friend who is not playing is passed on, so choosing who belongs in the list is left to the
// service.
TEST_F(DashboardTest, ReadingRules) {
  // The array forms nest: [[],[post],[90,[30,60]]] is friends, news and stats in that order, and a
  // post is id, title, content, image_url, created_at. The stats array needs both places, so [90]
  // alone fails, and so does an empty list in place of the record.
  const std::vector<RecordCase> cases = {
      {"empty lists", R"({"friends_playing":[],"news":[],"weekly_stats":)" + kStats + "}",
       R"({"friends_playing":[],"news":[],"weekly_stats":{"total_minutes":0,"daily_minutes":[]}})"},
      {"a post without image_url, undeclared keys at every level dropped",
       R"({"x":1,"friends_playing":[],"news":[{"id":"n1","title":"T","content":"<p>x</p>","tag":"a",)"
       R"("created_at":"2026-01-01T00:00:00Z"}],"weekly_stats":{"total_minutes":5,"daily_minutes":[5],"best":9}})",
       R"({"friends_playing":[],"news":[)" + kNewsOut + R"(],"weekly_stats":{"total_minutes":5,"daily_minutes":[5]}})"},
      {"array forms", R"([[],[["n1","T","<p>x</p>",null,"2026-01-01T00:00:00Z"]],[90,[30,60]]])",
       R"({"friends_playing":[],"news":[)" + kNewsOut + R"(],"weekly_stats":{"total_minutes":90,"daily_minutes":[30,60]}})"},
      {"a friend who does not play is passed on",
       R"({"friends_playing":[{"user":{"uuid":"u","username":"A","privilege":"p","role":"r"},"is_online":false,)"
       R"("is_playing":false}],"news":[],"weekly_stats":)" + kStats + "}",
       R"({"friends_playing":[{"user":{"uuid":"u","username":"A","skin_url":null,"cape_url":null,"privilege":"p",)"
       R"("role":"r"},"is_online":false,"is_playing":false,"pack_name":null,"pack_id":null}],"news":[],)"
       R"("weekly_stats":{"total_minutes":0,"daily_minutes":[]}})"},
      {"three days", R"({"friends_playing":[],"news":[],"weekly_stats":{"total_minutes":6,"daily_minutes":[1,2,3]}})",
       R"({"friends_playing":[],"news":[],"weekly_stats":{"total_minutes":6,"daily_minutes":[1,2,3]}})"},
      {"the largest minute count", R"({"friends_playing":[],"news":[],"weekly_stats":{"total_minutes":4294967295,)"
                                   R"("daily_minutes":[]}})",
       R"({"friends_playing":[],"news":[],"weekly_stats":{"total_minutes":4294967295,"daily_minutes":[]}})"},
      {"an undeclared key twice at every level",
       R"({"x":1,"friends_playing":[],"x":2,"news":[],"weekly_stats":{"total_minutes":0,"b":1,"daily_minutes":[],"b":2}})",
       R"({"friends_playing":[],"news":[],"weekly_stats":{"total_minutes":0,"daily_minutes":[]}})"},
      {"news given twice", R"({"friends_playing":[],"news":[],"news":[],"weekly_stats":)" + kStats + "}", kParseFailure},
      {"no news", R"({"friends_playing":[],"weekly_stats":)" + kStats + "}", kParseFailure},
      {"null news", R"({"friends_playing":[],"news":null,"weekly_stats":)" + kStats + "}", kParseFailure},
      {"a post without content",
       R"({"friends_playing":[],"news":[{"id":"n1","title":"T","created_at":"c"}],"weekly_stats":)" + kStats + "}",
       kParseFailure},
      {"a number for an id", R"({"friends_playing":[],"news":[{"id":1,"title":"T","content":"c","created_at":"c"}],)"
                             R"("weekly_stats":)" + kStats + "}",
       kParseFailure},
      {"a negative minute count",
       R"({"friends_playing":[],"news":[],"weekly_stats":{"total_minutes":0,"daily_minutes":[-1]}})", kParseFailure},
      {"a fractional minute count",
       R"({"friends_playing":[],"news":[],"weekly_stats":{"total_minutes":1.5,"daily_minutes":[]}})", kParseFailure},
      {"a minute count above u32",
       R"({"friends_playing":[],"news":[],"weekly_stats":{"total_minutes":4294967296,"daily_minutes":[]}})",
       kParseFailure},
      {"a text for a minute count",
       R"({"friends_playing":[],"news":[],"weekly_stats":{"total_minutes":0,"daily_minutes":["5"]}})", kParseFailure},
      {"the stats array with one element", R"({"friends_playing":[],"news":[],"weekly_stats":[90]})", kParseFailure},
      {"a bad friend fails the whole dashboard",
       R"({"friends_playing":[{"user":{"uuid":"u"},"is_online":true,"is_playing":true}],"news":[],"weekly_stats":)" +
           kStats + "}",
       kParseFailure},
      {"a list instead of the record", "[]", kParseFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Queued inside the loop, just before the call, so that each row gets its own body.
    answer_with("GET", "/launcher/dashboard", c.body);
    EXPECT_EQ(outcome(get_dashboard(app())), c.expected);
  }
}

}  // namespace
}  // namespace vm::social
