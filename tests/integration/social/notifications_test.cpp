// The notification commands against the fake service: the list, the unread
// count, marking read, and their reading rules.
#include <gtest/gtest.h>

#include "social/notifications.hpp"
#include "social_fixture.hpp"

namespace vm::social {
namespace {

using devservice::Reply;
using social::test::outcome;

class NotificationsTest : public social::test::SocialTest {};

TEST_F(NotificationsTest, ListCountAndMarkReadWorkOnTheServicesState) {
  auto all = get_notifications(app(), false);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 3u);
  // The whole record is compared as text, so key order counts, and the null body and reference_id
  // must be written out, not left out.
  EXPECT_EQ(dump_compact((*all)[2]), R"({"id":"n-1","type":"system","title":"Ласкаво просимо до Vornmarch!",)"
                                     R"("body":null,"reference_id":null,"is_read":true,"created_at":"2026-02-01T12:00:00Z"})");
  EXPECT_EQ(get_unread_count(app())->get<int>(), 2);
  EXPECT_EQ(get_notifications(app(), true)->size(), 2u);

  // n-3 is one of the two unread, so the count drops from 2 to 1; the empty list after it stands
  // for all of them and takes the count to 0.
  ASSERT_TRUE(mark_notifications_read(app(), {"n-3"}));
  EXPECT_EQ(outcome(get_unread_count(app())), "1");
  ASSERT_TRUE(mark_notifications_read(app(), {}));
  EXPECT_EQ(outcome(get_unread_count(app())), "0");
  EXPECT_EQ(outcome(get_notifications(app(), true)), "[]");

  // Another account's notifications are untouched.
  env_->sign_in("guardian");
  // sign_in has switched the account, so the same handle now counts guardian's notifications; 2
  // shows that marking everything read stopped at player's own.
  EXPECT_EQ(outcome(get_unread_count(app())), "2");
}

TEST_F(NotificationsTest, TheMarkReadBodyIsSentAsGiven) {
  ASSERT_TRUE(mark_notifications_read(app(), {}));
  // Repeats and the empty id must reach the service unfiltered and in order. An empty list is the
  // special case: it is sent as all:true, not as an empty ids array.
  ASSERT_TRUE(mark_notifications_read(app(), {"n-2", "n-2", ""}));
  auto sent = svc().requests("POST", "/notifications/mark-read");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"all":true})");
  EXPECT_EQ(sent[1].body, R"({"ids":["n-2","n-2",""]})");
  EXPECT_EQ(sent[1].header("Content-Type"), "application/json");
}

TEST_F(NotificationsTest, MarkReadTakesAnyTwoHundredAndReadsNoBody) {
  // A 204 has no body and the 200 below has one that is not JSON; both must succeed, since the
  // status alone decides.
  svc().script("POST", "/notifications/mark-read", Reply::empty(204));
  EXPECT_TRUE(mark_notifications_read(app(), {}));
  svc().script("POST", "/notifications/mark-read", Reply::text(200, "application/json", "not json at all"));
  EXPECT_TRUE(mark_notifications_read(app(), {}));
}

TEST_F(NotificationsTest, OnlyTheStatusLineSetsTheStatus) {
  // Header lines that look like status lines change nothing.
  struct Case {
    const char* name;
    int status;
    devservice::HeaderField header;
    const char* expected;
  };
  // In the two refusals the header would turn the failure into a success if it were taken for a
  // status line; in the last case it would do the opposite. The long run of digits would not fit a
  // status number.
  const Case cases[] = {
      {"a refusal with a header named like a success", 500, {"HTTP/2-Settings", "204"}, "Failed to mark read (500)"},
      {"a refusal with a header named like a protocol", 401, {"HTTP/1.1", "200 OK"}, "Failed to mark read (401)"},
      {"a success with a header of too many digits", 200, {"HTTP/x", "99999999999999999999"}, ""},
      {"a success with a header named like a refusal", 204, {"HTTP/1.1 500", "x"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = c.status == 204 ? Reply::empty(204) : Reply::detail(c.status, "x");
    reply.headers.push_back(c.header);
    svc().script("POST", "/notifications/mark-read", reply);
    Status marked = mark_notifications_read(app(), {});
    if (*c.expected == '\0') {
      EXPECT_TRUE(marked) << marked.error();
    } else {
      ASSERT_FALSE(marked);
      EXPECT_EQ(marked.error(), c.expected);
    }
    // Drops a reply that was not taken, so that it cannot answer the next case.
    svc().clear_scripts();
  }
}

// One served body and the exact text outcome() must give for it: compact JSON, or the failure with
// "error: " in front.
struct RecordCase {
  std::string name;
  std::string body;
  std::string expected;
};

TEST_F(NotificationsTest, ListReadingRules) {
  constexpr const char* kFailure = "error: Failed to parse notifications: error decoding response body";
  // The full record as the page gets it; the object with shuffled keys and the array form must
  // both end up as this text, with absent optional fields as null.
  const std::string out =
      R"({"id":"a","type":"news_posted","title":"T","body":null,"reference_id":null,"is_read":false,"created_at":"c"})";
  // A record is read by key or by position, and the array form needs all seven elements. One bad
  // element fails the whole list; the good one before it is not returned.
  const std::vector<RecordCase> cases = {
      {"empty", "[]", "[]"},
      {"without body and reference_id, extra keys dropped",
       R"([{"created_at":"c","is_read":false,"title":"T","type":"news_posted","id":"a","icon":"bell"}])", "[" + out + "]"},
      {"array form", R"([["a","news_posted","T",null,null,false,"c"]])", "[" + out + "]"},
      {"array form with six elements", R"([["a","news_posted","T",null,null,false]])", kFailure},
      {"a number for an id", R"([{"id":1,"type":"t","title":"T","is_read":false,"created_at":"c"}])", kFailure},
      {"a text for is_read", R"([{"id":"a","type":"t","title":"T","is_read":"no","created_at":"c"}])", kFailure},
      {"null title", R"([{"id":"a","type":"t","title":null,"is_read":false,"created_at":"c"}])", kFailure},
      {"one bad element",
       R"([{"id":"a","type":"t","title":"T","is_read":false,"created_at":"c"},{"id":"b","type":"t","title":"T"}])",
       kFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_with("GET", "/notifications/", c.body);
    EXPECT_EQ(outcome(get_notifications(app(), false)), c.expected);
  }
}

TEST_F(NotificationsTest, CountReadingRules) {
  constexpr const char* kFailure = "error: Failed to parse unread count: error decoding response body";
  // The count must fit 32 unsigned bits: 4294967295 passes and 4294967296 fails. A second count
  // key is an error, while repeated unknown keys are skipped. A one-element array stands for the
  // object, but a bare 5 does not.
  const std::vector<RecordCase> cases = {
      {"object", R"({"count":5})", "5"},
      {"array form", "[5]", "5"},
      {"largest", R"({"count":4294967295,"extra":true})", "4294967295"},
      {"negative", R"({"count":-1})", kFailure},
      {"fractional", R"({"count":2.5})", kFailure},
      {"above u32", R"({"count":4294967296})", kFailure},
      {"missing", "{}", kFailure},
      {"twice", R"({"count":1,"count":2})", kFailure},
      {"an undeclared key twice", R"({"count":3,"x":1,"x":2})", "3"},
      {"an undeclared key three times around the count", R"({"x":[],"count":3,"x":{},"x":null})", "3"},
      {"empty array", "[]", kFailure},
      {"a bare number", "5", kFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_with("GET", "/notifications/unread-count", c.body);
    EXPECT_EQ(outcome(get_unread_count(app())), c.expected);
  }
}

}  // namespace
}  // namespace vm::social
