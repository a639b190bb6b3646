// The service commands as the dispatcher's table holds them.
#include "service/service_commands.hpp"

#include <gtest/gtest.h>

#include "devservice/totp.hpp"
#include "service/player_session.hpp"
#include "support/service_env.hpp"

namespace vm::service {
namespace {

class ServiceCommandsTest : public ::testing::Test {
 protected:
  // Each test gets a fresh fixture, so registration runs once per table and no entries carry over.
  ServiceCommandsTest() { register_service_commands(table_); }

  // Takes the steps in order: look up the name, extract the arguments by the command's own
  // declaration, then run the body. An unknown name or a failed extraction comes back as an error
  // in the same Result, so a test sees one error channel.
  Result<Json> call(const std::string& name, Json args = Json::object()) {
    const Command* command = table_.find(name);
    if (!command) return fail("no command {}", name);
    auto extracted = extract_args(*command, ArgPayload{false, std::move(args)});
    // Moves the error out, because the extracted arguments and the returned Json are different
    // Result types.
    if (!extracted) return std::move(extracted).take_error();
    CallContext ctx{env_.app(), "main"};
    return command->body(ctx, *extracted);
  }

  CommandTable table_;
  test::ServiceEnv env_;
};

TEST_F(ServiceCommandsTest, TableEntries) {
  struct Case {
    const char* name;
    Mode mode;
    // Compared as a whole vector, so the order of the declared arguments matters as well as their
    // names.
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"auth_login", Mode::Task, {"username", "password", "totpCode"}},
      {"auth_logout", Mode::Task, {}},
      {"auth_get_stored_user", Mode::Task, {}},
      {"get_launcher_version", Mode::Now, {}},
      {"check_for_update", Mode::Task, {}},
      {"open_launcher_download", Mode::Now, {}},
      {"get_launcher_install_state", Mode::Now, {}},
  };
  // The count together with the lookups below means that a command added to the table without a
  // row here fails the test.
  EXPECT_EQ(table_.names().size(), std::size(cases));
  for (const auto& c : cases) {
    const Command* command = table_.find(c.name);
    ASSERT_TRUE(command) << c.name;
    EXPECT_EQ(command->mode, c.mode) << c.name;
    std::vector<std::string> keys;
    for (const auto& a : command->args) keys.push_back(a.key);
    EXPECT_EQ(keys, c.keys) << c.name;
  }
  // Index 2 is totpCode in the key list above. Being optional text is what lets the null in the
  // next test pass extraction.
  EXPECT_EQ(table_.find("auth_login")->args[2].type, ArgType::OptText);
}

TEST_F(ServiceCommandsTest, SessionThroughTheBodies) {
  // A null code reaches the service as no code at all, hence the answer that one is required
  // rather than that it is invalid.
  auto refused = call("auth_login", Json{{"username", "guardian"}, {"password", "guardian-pass"}, {"totpCode", nullptr}});
  EXPECT_EQ(refused.error(), "Login failed (401): 2FA code required");

  // Computed for the service's clock, not the machine's, so the code matches whatever time the
  // fake service is keeping.
  const std::string code = *devservice::totp_code(devservice::kDemoTotpSecret, env_.service().now());
  auto user = call("auth_login", Json{{"username", "guardian"}, {"password", "guardian-pass"}, {"totpCode", code}});
  ASSERT_TRUE(user) << user.error();
  // An exact text comparison, so key order counts too: the id comes first here, not the
  // alphabetically first key.
  EXPECT_EQ(dump_compact(*user),
            R"({"id":"u-1002","uuid":"0a9b8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d","username":"guardian",)"
            R"("email":"guardian@vornmarch.test","email_verified":true,"role":"user","is_tester":false,)"
            R"("skin_url":"/media/skins/guardian.png"})");

  auto stored = call("auth_get_stored_user");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, *user);
  auto out = call("auth_logout");
  ASSERT_TRUE(out) << out.error();
  // A command with nothing to return still succeeds with a Json null.
  EXPECT_TRUE(out->is_null());
  // Logging out has to remove the stored user as well; otherwise this call would still find one.
  EXPECT_EQ(call("auth_get_stored_user").error(), "Not logged in");
}

TEST_F(ServiceCommandsTest, LauncherBodies) {
  EXPECT_EQ(*call("get_launcher_version"), Json("0.5.4"));
  auto update = call("check_for_update");
  ASSERT_TRUE(update) << update.error();
  // Without an offer the answer repeats the running version with size 0 instead of leaving the
  // fields out.
  EXPECT_EQ(dump_compact(*update), R"({"available":false,"version":"0.5.4","size":0})");
  auto state = call("get_launcher_install_state");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["current_version"], "0.5.4");
  // The body passes the failure on as an error text even though the command runs in Now mode.
  EXPECT_EQ(call("open_launcher_download").error(), "Windows could not open the official download URL")
      << "this handle has no system services";
}

}  // namespace
}  // namespace vm::service
