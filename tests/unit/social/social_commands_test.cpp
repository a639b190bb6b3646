// The social commands in the command table: names, modes and arguments.
#include <gtest/gtest.h>

#include "social/social_commands.hpp"
#include "support/headless_app.hpp"

namespace vm::social {
namespace {

class SocialCommandsTest : public ::testing::Test {
 protected:
  SocialCommandsTest() { register_social_commands(table_); }
  // Runs only the argument extraction, not the command's body, so no app or context is needed. An
  // unknown name fails with its own text.
  Result<Args> args(const std::string& name, Json object) {
    const Command* c = table_.find(name);
    if (!c) return fail("no command {}", name);
    return extract_args(*c, ArgPayload{false, std::move(object)});
  }
  CommandTable table_;
};

TEST_F(SocialCommandsTest, EveryCommandRunsAsATask) {
  for (const char* name : {"ping_server", "get_friends_online", "get_cases_overlay", "open_case", "get_notifications",
                           "get_unread_count", "mark_notifications_read", "get_dashboard"}) {
    const Command* c = table_.find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->mode, Mode::Task) << name;
  }
  // Closes the list above: a command registered without being added there fails here.
  EXPECT_EQ(table_.names().size(), 8u);
}

// Ports run from 0 to 65535 inclusive, and values are not converted: "25565" is no number and
// "true" no boolean. A required key must be present, but its text or list may be empty.
TEST_F(SocialCommandsTest, ArgumentsAreCheckedBeforeTheBody) {
  EXPECT_TRUE(args("ping_server", {{"address", "127.0.0.1"}, {"port", 0}}));
  EXPECT_TRUE(args("ping_server", {{"address", "127.0.0.1"}, {"port", 65535}}));
  EXPECT_FALSE(args("ping_server", {{"address", "127.0.0.1"}, {"port", 65536}}));
  EXPECT_FALSE(args("ping_server", {{"address", "127.0.0.1"}, {"port", -1}}));
  EXPECT_FALSE(args("ping_server", {{"address", "127.0.0.1"}, {"port", "25565"}}));
  EXPECT_FALSE(args("open_case", {{"caseId", 5}, {"packId", "p"}, {"idempotencyKey", "k"}}));
  EXPECT_FALSE(args("open_case", {{"caseId", "c"}, {"packId", "p"}}));
  EXPECT_TRUE(args("open_case", {{"caseId", "c"}, {"packId", "p"}, {"idempotencyKey", ""}}));
  EXPECT_FALSE(args("get_notifications", Json::object()));
  EXPECT_FALSE(args("get_notifications", {{"unreadOnly", "true"}}));
  EXPECT_FALSE(args("mark_notifications_read", {{"ids", Json::array({1, 2})}}));
  EXPECT_TRUE(args("mark_notifications_read", {{"ids", Json::array()}}));
}

// "localhost" is not a literal socket address, so no server has to run for this. The body still
// succeeds and hands back a record with online false instead of an error.
TEST_F(SocialCommandsTest, APingOfAHostNameAnswersTheOfflineRecord) {
  test::HeadlessApp app;
  CallContext ctx{app.handle(), "main"};
  auto a = args("ping_server", {{"address", "localhost"}, {"port", 25565u}});
  ASSERT_TRUE(a);
  // The lookup needs no null check, because args succeeded above only after finding the same
  // command.
  auto answer = table_.find("ping_server")->body(ctx, *a);
  ASSERT_TRUE(answer);
  EXPECT_EQ(dump_compact(*answer), R"({"online":false,"players_online":0,"players_max":0,"motd":""})");
}

}  // namespace
}  // namespace vm::social
