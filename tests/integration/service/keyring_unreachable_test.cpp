// No Secret Service on the bus: every operation fails with a clear text, and
// nothing falls back to storing tokens in plain text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/settings_store.hpp"
#include "platform/linux/secret_service_store.hpp"
#include "service/token_vault.hpp"
#include "support/headless_app.hpp"

namespace vm {
namespace {

// Before anything in this process reaches D-Bus (its connection is cached).
const bool kNoBus = [] {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vornmarch-test-bus", 1);
  return true;
}();

TEST(KeyringUnreachable, EveryOperationFails) {
  ASSERT_TRUE(kNoBus);
  auto store = platform::linux_secret::make_secret_service_store();
  auto read = store->read("auth_tokens");
  ASSERT_FALSE(read) << "an unreachable keyring is no \"no entry\"";
  EXPECT_EQ(read.error().rfind("the Secret Service is not reachable: ", 0), 0u) << read.error();
  auto written = store->write("auth_tokens", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().rfind("the Secret Service is not reachable: ", 0), 0u) << written.error();
  EXPECT_FALSE(store->remove("auth_tokens"));

  test::HeadlessApp headless;
  headless.handle().credentials = store.get();
  headless.dir().write("data/settings.json", R"({"tokens":{"access_token":"at-1","refresh_token":"rt-1"}})");
  auto migrated = service::migrate_legacy_tokens(headless.handle());
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error().rfind("Credential vault save error: the Secret Service is not reachable: ", 0), 0u)
      << migrated.error();
  EXPECT_FALSE(service::load_stored_tokens(headless.handle()));
  EXPECT_NE(headless.dir().read("data/settings.json").find("at-1"), std::string::npos)
      << "the legacy pair stays where it was for the next try";
  auto saved = service::save_tokens_to_vault(headless.handle(), {"at-2", "rt-2"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("Credential vault save error: ", 0), 0u);
  EXPECT_EQ(headless.dir().read("data/settings.json").find("at-2"), std::string::npos);
}

}  // namespace
}  // namespace vm
