#include "service/token_vault.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/settings_store.hpp"
#include "support/fake_credential_store.hpp"
#include "support/headless_app.hpp"

namespace vm::service {
namespace {

namespace fs = std::filesystem;

class TokenVaultTest : public ::testing::Test {
 protected:
  TokenVaultTest() { app().credentials = &store_; }

  AppHandle& app() { return headless_.handle(); }
  std::shared_ptr<SettingsStore> settings() {
    auto s = open_settings_store(app());
    EXPECT_TRUE(s) << s.error();
    return *s;
  }
  fs::path settings_file() const { return headless_.data_dir() / "settings.json"; }
  std::string settings_text() const { return headless_.dir().read("data/settings.json"); }
  // Saving fails from now on: the data folder becomes a plain file.
  void break_settings_saves() {
    (void)settings();
    fs::remove_all(headless_.data_dir());
    headless_.dir().write("data", "not a folder");
  }

  test::HeadlessApp headless_;
  test::FakeCredentialStore store_;
};

TEST_F(TokenVaultTest, LoadTexts) {
  struct Case {
    std::optional<std::string> secret;
    std::string expected;  // error text, or "ok:<access>|<refresh>"
  };
  const Case cases[] = {
      {std::nullopt, "No stored launcher session: No matching entry found in secure storage"},
      {R"({"access_token":"a","refresh_token":"   "})", "Stored launcher tokens are empty"},
      {R"({"access_token":"","refresh_token":"r"})", "Stored launcher tokens are empty"},
      {R"(["a1","r1"])", "ok:a1|r1"},
      {R"({"refresh_token":"r2","access_token":"a2","extra":3})", "ok:a2|r2"},
      {R"({"access_token":" a ","refresh_token":"r "})", "ok: a |r "},
      {"not json", "Invalid stored launcher tokens: "},
      {R"({"access_token":"a"})", "Invalid stored launcher tokens: missing field `refresh_token`"},
      {R"({"access_token":1,"refresh_token":"r"})", "Invalid stored launcher tokens: invalid type"},
  };
  for (const auto& c : cases) {
    if (c.secret) store_.put(kAuthTokensAccount, *c.secret);
    else (void)store_.remove(kAuthTokensAccount);
    auto tokens = load_stored_tokens(app());
    if (c.expected.rfind("ok:", 0) == 0) {
      ASSERT_TRUE(tokens) << tokens.error();
      EXPECT_EQ("ok:" + tokens->access_token + "|" + tokens->refresh_token, c.expected);
    } else {
      ASSERT_FALSE(tokens) << c.expected;
      EXPECT_EQ(tokens.error().substr(0, c.expected.size()), c.expected) << tokens.error();
    }
  }
}

TEST_F(TokenVaultTest, ReadFailureAndMissingStore) {
  store_.fail_reads("keyring is locked");
  EXPECT_EQ(load_stored_tokens(app()).error(), "No stored launcher session: keyring is locked");
  EXPECT_EQ(load_access_token(app()).error(), "No stored launcher session: keyring is locked");

  app().credentials = nullptr;
  EXPECT_EQ(load_stored_tokens(app()).error(), "Credential vault error: no credential store is available");
  EXPECT_EQ(save_tokens_to_vault(app(), {"a", "r"}).error(),
            "Credential vault error: no credential store is available");
  EXPECT_EQ(open_vault_entry(app(), "").error(), "Credential vault error: no credential store is available");
  app().credentials = &store_;
  EXPECT_EQ(open_vault_entry(app(), "").error(), "Credential vault error: the account name is empty");
}

TEST_F(TokenVaultTest, SaveWritesTheCompactPairAndRefusesBlankTokens) {
  ASSERT_TRUE(store_tokens(app(), {" a", "b "}));
  EXPECT_EQ(store_.get(kAuthTokensAccount), R"({"access_token":" a","refresh_token":"b "})");
  EXPECT_EQ(load_access_token(app()).value(), " a");

  settings()->set(kLegacyTokensKey, Json{{"access_token", "x"}});
  EXPECT_EQ(store_tokens(app(), {"", "r"}).error(), "Refusing to store empty launcher tokens");
  EXPECT_EQ(store_tokens(app(), {"a", "\t"}).error(), "Refusing to store empty launcher tokens");
  for (const StoredTokens& bad : {StoredTokens{"a\r\nX-Injected: 1", "r"}, StoredTokens{"a", "r\n"},
                                 StoredTokens{std::string("a\0b", 3), "r"}, StoredTokens{"a\x7f", "r"}})
    EXPECT_EQ(store_tokens(app(), bad).error(),
              "Refusing to store launcher tokens: a launcher token holds a control character");
  EXPECT_EQ(store_.get(kAuthTokensAccount), R"({"access_token":" a","refresh_token":"b "})");
  EXPECT_TRUE(settings()->get(kLegacyTokensKey)) << "a refused save leaves the legacy key";

  store_.fail_writes("secret too long");
  EXPECT_EQ(store_tokens(app(), {"a", "r"}).error(), "Credential vault save error: secret too long");
  EXPECT_TRUE(settings()->get(kLegacyTokensKey));
}

TEST_F(TokenVaultTest, StoreRemovesTheLegacyKey) {
  settings()->set(kLegacyTokensKey, "junk");
  ASSERT_TRUE(settings()->save());
  ASSERT_TRUE(store_tokens(app(), {"a", "r"}));
  EXPECT_FALSE(settings()->get(kLegacyTokensKey));
  EXPECT_EQ(settings_text().find("tokens"), std::string::npos);
}

TEST_F(TokenVaultTest, MigrationMovesAUsablePairAndDeletesTheKey) {
  store_.put(kAuthTokensAccount, R"({"access_token":"old","refresh_token":"old"})");
  headless_.dir().write("data/settings.json",
                        R"({"ram_mb":2048,"tokens":{"access_token":"legacy-at","refresh_token":"legacy-rt"}})");
  ASSERT_TRUE(migrate_legacy_tokens(app()));
  EXPECT_EQ(store_.get(kAuthTokensAccount), R"({"access_token":"legacy-at","refresh_token":"legacy-rt"})");
  const std::string file = settings_text();
  EXPECT_EQ(file.find("legacy-at"), std::string::npos) << file;
  EXPECT_EQ(file.find("legacy-rt"), std::string::npos) << file;
  EXPECT_EQ(file.find("tokens"), std::string::npos) << file;
  EXPECT_NE(file.find("ram_mb"), std::string::npos) << "other settings stay";
}

TEST_F(TokenVaultTest, MigrationDiscardsUnusableValues) {
  const Json values[] = {
      Json("at|rt"),
      Json(5),
      Json{{"access_token", "a"}},
      Json{{"access_token", "a"}, {"refresh_token", " "}},
      Json{{"access_token", 7}, {"refresh_token", "r"}},
      Json::array({"a", "r"}),
      Json(nullptr),
  };
  for (const auto& value : values) {
    store_.put(kAuthTokensAccount, R"({"access_token":"kept","refresh_token":"kept"})");
    int writes_before = store_.writes();
    settings()->set(kLegacyTokensKey, value);
    ASSERT_TRUE(migrate_legacy_tokens(app())) << value.dump();
    EXPECT_FALSE(settings()->get(kLegacyTokensKey)) << value.dump();
    EXPECT_EQ(store_.writes(), writes_before) << value.dump();
    EXPECT_EQ(store_.get(kAuthTokensAccount), R"({"access_token":"kept","refresh_token":"kept"})");
  }
  EXPECT_EQ(settings_text().find("tokens"), std::string::npos);
}

TEST_F(TokenVaultTest, FailedVaultWriteKeepsTheLegacyKeyForTheNextStart) {
  settings()->set(kLegacyTokensKey, Json{{"access_token", "a"}, {"refresh_token", "r"}});
  store_.fail_writes("keyring unreachable");
  EXPECT_EQ(migrate_legacy_tokens(app()).error(), "Credential vault save error: keyring unreachable");
  EXPECT_EQ(load_stored_tokens(app()).error(),
            "No stored launcher session: No matching entry found in secure storage");
  EXPECT_TRUE(settings()->get(kLegacyTokensKey));

  store_.fail_writes(std::nullopt);
  ASSERT_TRUE(migrate_legacy_tokens(app()));
  auto tokens = load_stored_tokens(app());
  ASSERT_TRUE(tokens) << tokens.error();
  EXPECT_EQ(tokens->access_token, "a");
  EXPECT_FALSE(settings()->get(kLegacyTokensKey));
}

TEST_F(TokenVaultTest, LoadingReadsTheCredentialStoreOnly) {
  store_.put(kAuthTokensAccount, R"({"access_token":"kept","refresh_token":"kept"})");
  const std::string file = R"({"tokens":{"access_token":"legacy-at","refresh_token":"legacy-rt"}})";
  headless_.dir().write("data/settings.json", file);
  const int writes_before = store_.writes();
  for (int i = 0; i < 2; ++i) {
    auto tokens = load_stored_tokens(app());
    ASSERT_TRUE(tokens) << tokens.error();
    EXPECT_EQ(tokens->access_token, "kept");
  }
  EXPECT_EQ(store_.writes(), writes_before);
  EXPECT_EQ(settings_text(), file);
}

TEST_F(TokenVaultTest, SettingsSaveFailures) {
  settings()->set(kLegacyTokensKey, Json{{"access_token", "a"}, {"refresh_token", "r"}});
  break_settings_saves();
  auto moved = migrate_legacy_tokens(app());
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().rfind("Store save error after token migration: ", 0), 0u) << moved.error();
  EXPECT_EQ(store_.get(kAuthTokensAccount), R"({"access_token":"a","refresh_token":"r"})")
      << "the pair is already in the credential store";

  settings()->set(kLegacyTokensKey, 1);
  auto discarded = migrate_legacy_tokens(app());
  ASSERT_FALSE(discarded);
  EXPECT_EQ(discarded.error().rfind("Store save error after token cleanup: ", 0), 0u) << discarded.error();

  auto removed = remove_legacy_tokens(app());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().rfind("Store save error after token cleanup: ", 0), 0u) << removed.error();
}

TEST_F(TokenVaultTest, NoSettingsStoreNeverBlocksThePair) {
  app().app_data_dir = []() -> Result<fs::path> { return fail_text("no data folder"); };
  store_.put(kAuthTokensAccount, R"({"access_token":"a","refresh_token":"r"})");
  EXPECT_TRUE(migrate_legacy_tokens(app()));
  EXPECT_TRUE(remove_legacy_tokens(app()));
  EXPECT_TRUE(load_stored_tokens(app()));
  EXPECT_TRUE(store_tokens(app(), {"b", "s"}));
  EXPECT_TRUE(clear_stored_tokens(app()));
}

TEST_F(TokenVaultTest, ClearStoredTokens) {
  EXPECT_TRUE(clear_stored_tokens(app())) << "no entry is no error";

  store_.put(kAuthTokensAccount, "x");
  settings()->set(kLegacyTokensKey, "junk");
  ASSERT_TRUE(clear_stored_tokens(app()));
  EXPECT_FALSE(store_.get(kAuthTokensAccount));
  EXPECT_FALSE(settings()->get(kLegacyTokensKey));

  store_.put(kAuthTokensAccount, "x");
  store_.fail_removes("the keyring is locked");
  EXPECT_EQ(clear_stored_tokens(app()).error(), "Credential vault delete error: the keyring is locked");
  EXPECT_TRUE(store_.get(kAuthTokensAccount));
}

}  // namespace
}  // namespace vm::service
