/*
 * Checks the identity a device presents: an Ed25519 signing key in the credential store, a device
 * id in the settings, and the hash and message texts built from them. The key's 32-byte seed is
 * stored as base64; a missing entry leads to a new key, while a failed read or a malformed entry
 * ends in an error and leaves the entry alone. The hash covers device id and public key, and the
 * proof message has a line for it. A fake store that counts its calls lets the tests show that
 * nothing was written.
 */
#include "game/device_identity.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/encoding.hpp"
#include "core/settings_store.hpp"
#include "platform/credentials.hpp"
#include "support/headless_app.hpp"

namespace vm::game {
namespace {

// A credential store in memory; a read or write can be made to fail.
class FakeCredentialStore : public platform::CredentialStore {
 public:
  // A missing account is a success with an empty optional, not a failure. The key code depends on
  // the difference, as it makes a new key only for a missing one.
  Result<std::optional<std::string>> read(std::string_view account) override {
    ++reads;
    if (!read_error.empty()) return fail_text(read_error);
    auto it = entries.find(std::string(account));
    if (it == entries.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  Status write(std::string_view account, std::string_view secret) override {
    // Counted before the error check, so a refused attempt shows up too.
    ++writes;
    if (!write_error.empty()) return fail_text(write_error);
    entries[std::string(account)] = std::string(secret);
    return {};
  }
  Result<bool> remove(std::string_view account) override { return entries.erase(std::string(account)) > 0; }

  std::map<std::string, std::string> entries;
  std::string read_error, write_error;
  int reads = 0, writes = 0;
};

class DeviceKeyTest : public ::testing::Test {
 protected:
  // The fake is in place before a test body runs, so these tests do not reach the system's
  // credential store.
  DeviceKeyTest() { app_.handle().credentials = &store_; }
  test::HeadlessApp app_;
  FakeCredentialStore store_;
};

TEST_F(DeviceKeyTest, MadeOnceWhenMissingThenReused) {
  auto first = load_or_create_device_key(app_.handle());
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(store_.entries.count("device_signing_key_v1"), 1u);
  const std::string stored = store_.entries["device_signing_key_v1"];
  // Base64 turns 32 bytes into 44 characters: eleven groups of four, the last one padded. Seed and
  // public key are both that long.
  EXPECT_EQ(stored.size(), 44u);
  EXPECT_EQ(first->public_key_base64().size(), 44u);

  auto second = load_or_create_device_key(app_.handle());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->public_key_base64(), first->public_key_base64());
  EXPECT_EQ(store_.entries["device_signing_key_v1"], stored);
  // The second call only read the entry; a rewrite would make this two.
  EXPECT_EQ(store_.writes, 1);

  // The stored seed is the key that signs.
  auto seed = base64_decode(stored);
  ASSERT_TRUE(seed);
  // Deriving the public key again from the stored text shows that a later start, which has only
  // this text, gets the same key.
  auto pub = ed25519_public_from_private(*seed);
  ASSERT_TRUE(pub);
  EXPECT_EQ(base64_encode(*pub), first->public_key_base64());
  auto signature = first->sign_base64("message");
  ASSERT_TRUE(signature);
  // An Ed25519 signature has 64 bytes, which is 88 characters in base64.
  EXPECT_EQ(signature->size(), 88u);
  auto raw = base64_decode(*signature);
  ASSERT_TRUE(raw);
  const std::string message = "message";
  EXPECT_TRUE(ed25519_verify(*pub, std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()),
                             *raw));
}

TEST_F(DeviceKeyTest, AStoreThatFailsToReadEndsWithItsTextAndKeepsTheKey) {
  store_.entries["device_signing_key_v1"] = "kept";
  // Taking a failed read for a missing entry would overwrite the key and give the device a new
  // identity.
  store_.read_error = "Cannot create an item in a locked collection";
  auto key = load_or_create_device_key(app_.handle());
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "Cannot create an item in a locked collection");
  EXPECT_EQ(store_.writes, 0);
  EXPECT_EQ(store_.entries["device_signing_key_v1"], "kept");
}

TEST_F(DeviceKeyTest, StoredTextsThatDoNotDecodeStopTheLaunchAndStay) {
  const std::string good = base64_encode(Bytes(32, 7));
  // White space around the text is ignored. Without its padding the text has 43 characters, an
  // invalid length; in the one ending in a*cd the star, code 42, sits at offset 41. An empty text
  // decodes to no bytes and so fails on the key length instead.
  struct Case {
    std::string stored;
    std::string error;  // empty: accepted
  } cases[] = {
      {good, ""},
      {good + "\n", ""},
      {"  " + good + " \t", ""},
      {good.substr(0, 43), "Invalid stored device key: Invalid input length"},
      {good.substr(0, 40) + "a*cd", "Invalid stored device key: Invalid symbol 42, offset 41."},
      {good.substr(0, 42) + "=A", "Invalid stored device key: Invalid padding"},
      {"", "Invalid stored device key length"},
      {base64_encode(Bytes(31, 7)), "Invalid stored device key length"},
      {base64_encode(Bytes(33, 7)), "Invalid stored device key length"},
  };
  for (const auto& c : cases) {
    store_.entries["device_signing_key_v1"] = c.stored;
    auto key = load_or_create_device_key(app_.handle());
    if (c.error.empty()) {
      EXPECT_TRUE(key) << c.stored << ": " << key.error();
    } else {
      ASSERT_FALSE(key) << c.stored;
      // Only the beginning is compared; the message may continue after it.
      EXPECT_EQ(key.error().rfind(c.error, 0), 0u) << key.error();
    }
    // Accepted entries stay as they are too: one with white space around it is not written back
    // trimmed.
    EXPECT_EQ(store_.entries["device_signing_key_v1"], c.stored);
  }
  EXPECT_EQ(store_.writes, 0);
}

TEST_F(DeviceKeyTest, ARefusedWriteEndsTheOperation) {
  // The entry is missing, so a new key is made, but it must not be used unsaved: the next start
  // would make a different one.
  store_.write_error = "Cannot create an item in a locked collection";
  auto key = load_or_create_device_key(app_.handle());
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(),
            "Credential vault save error for device_signing_key_v1: Cannot create an item in a locked collection");
  EXPECT_TRUE(store_.entries.empty());
}

TEST(VaultSecret, BlankTextsAreNeverStored) {
  test::HeadlessApp app;
  FakeCredentialStore store;
  app.handle().credentials = &store;
  // The no-break space shows that blank is meant in the Unicode sense. The refusal comes before
  // the store is called, hence no writes.
  for (const char* blank : {"", "  ", "\t\n", "\xc2\xa0"}) {
    auto st = store_vault_secret(app.handle(), "acct", blank);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "Refusing to store empty secret for acct");
  }
  EXPECT_EQ(store.writes, 0);
  // White space is not trimmed from a secret that is accepted.
  ASSERT_TRUE(store_vault_secret(app.handle(), "acct", " s "));
  EXPECT_EQ(store.entries["acct"], " s ");
}

TEST(DeviceId, StoredStringsAreUsedAsTheyAreOthersReplaced) {
  test::HeadlessApp app;
  auto store = open_settings_store(app.handle());
  ASSERT_TRUE(store);

  auto made = load_or_create_device_id(app.handle());
  ASSERT_TRUE(made) << made.error();
  // The prefix vn- and 32 characters of the URL-safe base64 alphabet; the search below starts at 3
  // to skip the prefix.
  EXPECT_EQ(made->size(), 35u);
  EXPECT_EQ(made->rfind("vn-", 0), 0u);
  EXPECT_EQ(made->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 3),
            std::string::npos);
  EXPECT_EQ((*store)->get("device_id"), Json(*made));
  EXPECT_EQ(load_or_create_device_id(app.handle()).value(), *made);
  // Saved to the file, not only in memory.
  auto reloaded = SettingsStore::load((*store)->file());
  EXPECT_EQ(reloaded->get("device_id"), Json(*made));

  (*store)->set("device_id", "");
  // Any string is accepted as an id, even an empty one; only a value of another type, such as the
  // number below, is replaced.
  EXPECT_EQ(load_or_create_device_id(app.handle()).value(), "");
  (*store)->set("device_id", " odd id ");
  EXPECT_EQ(load_or_create_device_id(app.handle()).value(), " odd id ");

  (*store)->set("device_id", 12345);
  auto replaced = load_or_create_device_id(app.handle());
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->size(), 35u);
  EXPECT_NE(*replaced, *made);
  EXPECT_EQ((*store)->get("device_id"), Json(*replaced));
}

TEST(DeviceId, UnopenableSettingsAreAStoreError) {
  AppHandle app;
  // Unlike the player lookup, which falls back on defaults, the device id passes this error on
  // behind a prefix.
  app.app_data_dir = []() -> Result<std::filesystem::path> { return fail_text("no data folder"); };
  auto id = load_or_create_device_id(app);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "Store error: no data folder");
}

TEST(HwidHash, BindsTheDeviceIdToThePublicKey) {
  // sha256 of "vornmarch-device-hwid-v01\ndevice_id:vn-abc\npublic_key:PUB=\n"
  EXPECT_EQ(compute_hwid_hash("vn-abc", "PUB="),
            "sha256:539c8c84a258d750199c78a1366d5dd3c58e82e0d40daea38a97d1649057bec7");
  // The prefix sha256: has 7 characters and the hex digest 64, whatever the input.
  EXPECT_EQ(compute_hwid_hash("", "").size(), 71u);
  EXPECT_EQ(kHwidLabel.size(), 25u);
  EXPECT_EQ(kProofLabel.size(), 26u);
}

TEST(DeviceProofMessage, FiveLinesInTheirOrderUntouched) {
  // An empty device id keeps its line, the spaces of the challenge are kept, and the last line
  // ends in a newline too.
  EXPECT_EQ(device_proof_message("", "sha256:h", "0.5.4", "  c h  "),
            "vornmarch-device-proof-v01\ndevice=\nhwid=sha256:h\nlauncher=0.5.4\nchallenge=  c h  \n");
}

}  // namespace
}  // namespace vm::game
