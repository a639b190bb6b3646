// The credential store on the real Secret Service (gnome-keyring in the test
// session), and the token vault over it.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include "core/settings_store.hpp"
#include "platform/linux/secret_service_store.hpp"
#include "service/token_vault.hpp"
#include "support/headless_app.hpp"

namespace vm {
namespace {

using platform::linux_secret::make_secret_service_store;
using platform::linux_secret::SecretStoreOptions;

std::string test_service(std::string_view suffix = "") {
  return fmt::format("Vornmarch Launcher test {}{}", ::getpid(), suffix);
}

// A lookup by the two attributes alone, as any other Secret Service client would do.
std::optional<std::string> lookup_by_attributes(const std::string& service, const std::string& account) {
  static const SecretSchema any = {"net.vornmarch.Launcher.Credential",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(&any, nullptr, &error, "service", service.c_str(), "account",
                                              account.c_str(), nullptr);
  if (error) g_error_free(error);
  if (!secret) return std::nullopt;
  std::string out(secret);
  secret_password_free(secret);
  return out;
}

class KeyringTest : public ::testing::Test {
 protected:
  KeyringTest() {
    SecretStoreOptions options;
    options.service = test_service();
    store_ = make_secret_service_store(options);
  }
  ~KeyringTest() override {
    for (const char* account : {"a", "b", service::kAuthTokensAccount}) (void)store_->remove(account);
  }
  std::unique_ptr<platform::CredentialStore> store_;
};

TEST_F(KeyringTest, ReadWriteReplaceRemove) {
  auto missing = store_->read("a");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(store_->write("a", "first"));
  EXPECT_EQ(store_->read("a").value(), "first");
  EXPECT_EQ(lookup_by_attributes(test_service(), "a"), "first");
  ASSERT_TRUE(store_->write("a", "second"));
  EXPECT_EQ(store_->read("a").value(), "second");
  EXPECT_FALSE(store_->read("b").value().has_value()) << "accounts are separate";

  auto removed = store_->remove("a");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(store_->read("a").value().has_value());
  EXPECT_FALSE(store_->remove("a").value());
}

TEST_F(KeyringTest, ServicesAreSeparate) {
  SecretStoreOptions other;
  other.service = test_service(" other");
  auto second = make_secret_service_store(other);
  ASSERT_TRUE(store_->write("a", "mine"));
  EXPECT_FALSE(second->read("a").value().has_value());
  ASSERT_TRUE(second->write("a", "theirs"));
  EXPECT_EQ(store_->read("a").value(), "mine");
  (void)second->remove("a");
}

TEST_F(KeyringTest, SecretsAreKeptExactly) {
  std::string emoji_limit;
  for (int i = 0; i < 640; ++i) emoji_limit += "\xf0\x9f\x8e\xae";  // 2 UTF-16 units each
  const std::string secrets[] = {
      " spaced ", "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c \xe2\x9c\x93",
      R"({"access_token":"a\"b\\c","refresh_token":"\u0001"})", std::string(1280, 'a'), emoji_limit,
  };
  for (const auto& secret : secrets) {
    ASSERT_TRUE(store_->write("b", secret)) << secret.size();
    EXPECT_EQ(store_->read("b").value(), secret);
  }
  for (const std::string& too_long : {std::string(1281, 'a'), emoji_limit + "a"}) {
    auto refused = store_->write("b", too_long);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the secret is longer than 1280 UTF-16 code units");
  }
  EXPECT_EQ(store_->read("b").value(), emoji_limit) << "a refused write changes nothing";
}

class KeyringVaultTest : public KeyringTest {
 protected:
  KeyringVaultTest() { headless_.handle().credentials = store_.get(); }
  AppHandle& app() { return headless_.handle(); }
  test::HeadlessApp headless_;
};

TEST_F(KeyringVaultTest, MigrationMovesTokensOutOfTheSettingsFile) {
  headless_.dir().write("data/settings.json",
                        R"({"install_dir":"/games","tokens":{"access_token":"at-legacy-1","refresh_token":"rt-legacy-1"}})");
  ASSERT_TRUE(service::migrate_legacy_tokens(app()));
  EXPECT_EQ(lookup_by_attributes(test_service(), "auth_tokens"),
            R"({"access_token":"at-legacy-1","refresh_token":"rt-legacy-1"})");
  const std::string file = headless_.dir().read("data/settings.json");
  EXPECT_EQ(file.find("legacy"), std::string::npos) << file;
  EXPECT_NE(file.find("/games"), std::string::npos);

  // A new process finds the pair in the keyring.
  AppHandle restarted = app();
  restarted.settings_slot = std::make_shared<AppHandle::SettingsSlot>();
  auto reopened = make_secret_service_store([] {
    SecretStoreOptions o;
    o.service = test_service();
    return o;
  }());
  restarted.credentials = reopened.get();
  auto tokens = service::load_stored_tokens(restarted);
  ASSERT_TRUE(tokens) << tokens.error();
  EXPECT_EQ(tokens->refresh_token, "rt-legacy-1");

  ASSERT_TRUE(service::clear_stored_tokens(app()));
  EXPECT_EQ(service::load_stored_tokens(app()).error(),
            "No stored launcher session: No matching entry found in secure storage");
}

TEST_F(KeyringVaultTest, TooLongTokensAreRefusedByTheStore) {
  auto saved = service::save_tokens_to_vault(app(), {std::string(1200, 'a'), std::string(100, 'r')});
  EXPECT_EQ(saved.error(), "Credential vault save error: the secret is longer than 1280 UTF-16 code units");
  ASSERT_TRUE(service::save_tokens_to_vault(app(), {std::string(1000, 'a'), " r "}));
  EXPECT_EQ(service::load_stored_tokens(app())->refresh_token, " r ");
}

}  // namespace
}  // namespace vm
