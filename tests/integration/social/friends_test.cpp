// get_friends_online against the fake service: the friends as the page gets
// them, and the reading rules of the friend records.
#include <gtest/gtest.h>

#include "social/friends.hpp"
#include "social_fixture.hpp"

namespace vm::social {
namespace {

using social::test::outcome;

// Checks get_friends_online against the fake service: the seeded list, the split between accounts,
// the two limits on an answer, and the reading rules for friend records. State is changed through
// social() and env_, while exact bodies are queued with answer_with before each call. The size
// limit has its own message and every other unreadable body gives the same one, so the expected
// text also tells which limit was met.
class FriendsTest : public social::test::SocialTest {};

// Also expected for answers nested too deeply, which are treated like any other unreadable body.
constexpr const char* kParseFailure = "error: Failed to parse friends: error decoding response body";

// The compact text is compared for the second friend because that record leaves its optional keys
// out; the first one has its pack set.
TEST_F(FriendsTest, TheSeededFriendsAreWrittenAgainWithEveryKeyInOrder) {
  auto answer = get_friends_online(app());
  ASSERT_TRUE(answer) << answer.error();
  // Omitted optional keys come back as null; the service's extra key is dropped.
  EXPECT_EQ(dump_compact((*answer)[1]),
            R"({"user":{"uuid":"8c2d4e6f-1a3b-4c5d-8e7f-9a0b1c2d3e4f","username":"Brindlewort","skin_url":null,)"
            R"("cape_url":null,"privilege":"member","role":"user"},"is_online":true,"is_playing":false,)"
            R"("pack_name":null,"pack_id":null})");
  EXPECT_EQ(answer->size(), 4u);
  EXPECT_EQ((*answer)[0]["pack_id"], "vornmarch-demo");
}

TEST_F(FriendsTest, EachAccountHasItsOwnFriends) {
  // Empties the list of "player" alone. The guardian's four friends below show that the request
  // follows the signed-in account.
  social().set_friends("player", Json::array());
  EXPECT_EQ(outcome(get_friends_online(app())), "[]");
  // Must come before the next call, which goes out for whoever is signed in at that moment.
  env_->sign_in("guardian");
  EXPECT_EQ(get_friends_online(app())->size(), 4u);
}

TEST_F(FriendsTest, ANestedAnswerAsLargeAsTheCapIsRefused) {
  // Refused at the 129th level, before anything deeper is built.
  const std::vector<std::string> bodies = {std::string(8u * 1024 * 1024, '['), [] {
                                             // Each round adds the five bytes {"a": and so opens
                                             // one more object. The check before adding stops at
                                             // 1677721 rounds, or 8388605 bytes, since another
                                             // five would pass the limit.
                                             std::string b;
                                             while (b.size() + 5 <= 8u * 1024 * 1024) b += "{\"a\":";
                                             return b;
                                           }()};
  for (const auto& body : bodies) {
    answer_with("GET", "/friends/online", body);
    EXPECT_EQ(outcome(get_friends_online(app())), kParseFailure);
  }
}

TEST_F(FriendsTest, AnAnswerOverTheBodyCapIsUnreadable) {
  // A valid list, just past 8 MiB.
  std::string body = "[" + std::string(8u * 1024 * 1024, ' ') + "]";
  answer_with("GET", "/friends/online", body);
  EXPECT_EQ(outcome(get_friends_online(app())),
            "error: Failed to parse friends: response body exceeds the limit of 8388608 bytes");
}

// The expected text is always compared whole, so a success row also fixes the key order and the
// nulls.
struct RecordCase {
  std::string name;
  std::string body;
  std::string expected;  // compact answer, or the failure
};

// Only the four required keys, for splicing in as the value of "user".
const std::string kUser = R"({"uuid":"u1","username":"Ann","privilege":"p","role":"r"})";
// What kUser becomes when read and written again: skin_url and cape_url appear as null between the
// name and the privilege.
const std::string kUserOut = R"({"uuid":"u1","username":"Ann","skin_url":null,"cape_url":null,"privilege":"p","role":"r"})";

// In array form a friend has exactly five places and its user exactly six, with null allowed only
// in the optional ones. A missing place fails just as a surplus one does. White space around the
// list is accepted, but anything else after it is not.
TEST_F(FriendsTest, ReadingRules) {
  // Depth counts from the outermost list: that is level 1, the friend level 2, and 126 brackets
  // under "x" reach 128, which still reads. With 127 it is 129 and fails, even though the key
  // would have been dropped. The row with the NUL gives its length of 5, because without it the
  // string would end at the NUL and be a valid empty list.
  const std::vector<RecordCase> cases = {
      {"empty list", "[]", "[]"},
      {"white space around", " \n[ ]\t", "[]"},
      {"optional keys absent", R"([{"user":)" + kUser + R"(,"is_online":true,"is_playing":false}])",
       R"([{"user":)" + kUserOut + R"(,"is_online":true,"is_playing":false,"pack_name":null,"pack_id":null}])"},
      {"keys in any order, undeclared ones dropped",
       R"([{"pack_id":"p1","is_playing":true,"extra":{"deep":[1]},"user":{"role":"r","privilege":"p","username":"Ann",)"
       R"("uuid":"u1","skin_url":"s","cape_url":"c","badge":1},"is_online":true,"pack_name":"P"}])",
       R"([{"user":{"uuid":"u1","username":"Ann","skin_url":"s","cape_url":"c","privilege":"p","role":"r"},)"
       R"("is_online":true,"is_playing":true,"pack_name":"P","pack_id":"p1"}])"},
      {"array forms with null in the optional places",
       R"([[["u1","Ann",null,null,"p","r"],true,false,null,null]])",
       R"([{"user":)" + kUserOut + R"(,"is_online":true,"is_playing":false,"pack_name":null,"pack_id":null}])"},
      {"array form with four elements", R"([[)" + kUser + R"(,true,false,null]])", kParseFailure},
      {"array form with six elements", R"([[)" + kUser + R"(,true,false,null,null,null]])", kParseFailure},
      {"user array with five elements", R"([[["u1","Ann",null,null,"p"],true,false,null,null]])", kParseFailure},
      {"null in a required place of the array form", R"([[)" + kUser + R"(,null,false,null,null]])", kParseFailure},
      {"missing is_playing", R"([{"user":)" + kUser + R"(,"is_online":true}])", kParseFailure},
      {"null username", R"([{"user":{"uuid":"u1","username":null,"privilege":"p","role":"r"},"is_online":true,)"
                        R"("is_playing":false}])",
       kParseFailure},
      {"a number for a text", R"([{"user":{"uuid":1,"username":"Ann","privilege":"p","role":"r"},"is_online":true,)"
                              R"("is_playing":false}])",
       kParseFailure},
      {"a declared key twice", R"([{"user":)" + kUser + R"(,"is_online":true,"is_online":false,"is_playing":false}])",
       kParseFailure},
      {"one bad element fails the list",
       R"([{"user":)" + kUser + R"(,"is_online":true,"is_playing":false},{"user":)" + kUser + R"(,"is_online":"yes",)"
       R"("is_playing":false}])",
       kParseFailure},
      {"an object instead of the list", R"({"friends":[]})", kParseFailure},
      {"something after the list", "[] []", kParseFailure},
      {"a NUL and more after the list", std::string("[]\0[]", 5), kParseFailure},
      {"an undeclared key twice, at both levels",
       R"([{"x":1,"user":{"uuid":"u1","username":"Ann","privilege":"p","role":"r","y":[],"y":{}},)"
       R"("is_online":true,"x":2,"is_playing":false}])",
       R"([{"user":)" + kUserOut + R"(,"is_online":true,"is_playing":false,"pack_name":null,"pack_id":null}])"},
      {"a declared key of the user twice",
       R"([{"user":{"uuid":"u1","username":"Ann","privilege":"p","role":"r","role":"r"},"is_online":true,)"
       R"("is_playing":false}])",
       kParseFailure},
      {"128 levels in an undeclared key", "[{\"x\":" + std::string(126, '[') + std::string(126, ']') +
       R"(,"user":)" + kUser + R"(,"is_online":true,"is_playing":false}])",
       R"([{"user":)" + kUserOut + R"(,"is_online":true,"is_playing":false,"pack_name":null,"pack_id":null}])"},
      {"129 levels in an undeclared key", "[{\"x\":" + std::string(127, '[') + std::string(127, ']') +
       R"(,"user":)" + kUser + R"(,"is_online":true,"is_playing":false}])",
       kParseFailure},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, which is needed because many rows expect the same text.
    SCOPED_TRACE(c.name);
    answer_with("GET", "/friends/online", c.body);
    EXPECT_EQ(outcome(get_friends_online(app())), c.expected);
  }
}

}  // namespace
}  // namespace vm::social
