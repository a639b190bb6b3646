// The session against the real keyring while the settings folder stops being
// writable, and settings files that cannot be read. The process runs in a
// mount namespace of its own, where the folder is made read-only by a mount
// (root ignores mode bits).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/linux/secret_service_store.hpp"
#include "service/player_session.hpp"
#include "service/token_vault.hpp"
#include "support/private_mounts.hpp"
#include "support/service_env.hpp"

namespace vm::service {
namespace {

namespace fs = std::filesystem;

// Before any thread of this process exists.
const bool kPrivateMounts = test::enter_private_mount_namespace();

class UnwritableSettingsTest : public ::testing::Test {
 protected:
  UnwritableSettingsTest() {
    platform::linux_secret::SecretStoreOptions options;
    options.service = fmt::format("Vornmarch Launcher settings test {}", ::getpid());
    keyring_ = platform::linux_secret::make_secret_service_store(options);
    app().credentials = keyring_.get();
    fs::create_directories(data_dir());
  }
  ~UnwritableSettingsTest() override { (void)keyring_->remove(kAuthTokensAccount); }
  void SetUp() override {
    if (!kPrivateMounts) GTEST_SKIP() << "no private mount namespace here";
  }

  AppHandle& app() { return env_.app(); }
  fs::path data_dir() { return env_.headless().data_dir(); }
  fs::path settings_file() { return data_dir() / "settings.json"; }
  std::optional<std::string> stored_username() {
    auto user = env_.settings()->get(kUserKey);
    if (!user) return std::nullopt;
    return user->at("username").get<std::string>();
  }
  // The pair in the keyring, as a new process would find it.
  std::optional<StoredTokens> keyring_tokens() {
    auto secret = keyring_->read(kAuthTokensAccount);
    if (!secret || !secret->has_value()) return std::nullopt;
    auto tokens = parse_record<StoredTokens>(**secret);
    if (!tokens) return std::nullopt;
    return *tokens;
  }
  // The player the service knows by that access token.
  std::string owner_of(const StoredTokens& tokens) {
    ApiRequest me;
    me.path = "/users/me";
    me.bearer = tokens.access_token;
    auto answer = send_with_failover(env_.api(), "who", me);
    if (!answer || answer->status != 200) return "nobody";
    auto body = answer->read_body();
    return parse_json_strict(body ? *body : "").value().at("username").get<std::string>();
  }
  // The settings as a restarted launcher reads them from the file.
  Json file_settings() {
    AppHandle restarted = app();
    restarted.settings_slot = std::make_shared<AppHandle::SettingsSlot>();
    auto store = open_settings_store(restarted);
    Json out = Json::object();
    for (const char* key : {"user", "tokens", "ram_mb"}) {
      if (auto v = (*store)->get(key)) out[key] = *v;
    }
    return out;
  }

  test::ServiceEnv env_;
  std::unique_ptr<platform::CredentialStore> keyring_;
};

TEST_F(UnwritableSettingsTest, SigningInAsAnotherPlayerWhileSavesFailKeepsThePlayerWithHisTokens) {
  ASSERT_TRUE(auth_login(app(), "player", "player-pass", std::nullopt));
  {
    test::ReadOnlyFolder frozen(data_dir());
    auto login = auth_login(app(), "admin", "admin-pass", std::nullopt);
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().rfind("Store save error: ", 0), 0u) << login.error();
    EXPECT_NE(login.error().find("Read-only file system"), std::string::npos) << login.error();

    ASSERT_TRUE(keyring_tokens());
    EXPECT_EQ(owner_of(*keyring_tokens()), "admin");
    EXPECT_EQ(stored_username(), "admin") << "the player in memory is the one whose tokens are stored";
    EXPECT_EQ(file_settings()["user"]["username"], "player") << "the file could not be written";
  }
  // The next successful save writes what memory kept.
  ASSERT_TRUE(env_.settings()->save());
  EXPECT_EQ(file_settings()["user"]["username"], "admin");
}

TEST_F(UnwritableSettingsTest, ALegacyPairNeverComesBackOverTheNewTokens) {
  env_.headless().dir().write(
      "data/settings.json",
      R"({"user":{"id":"u-1001","uuid":"6f1c3b6e-2a4d-4c1e-9f3a-1b2c3d4e5f60","username":"player",)"
      R"("email":"player@vornmarch.test","email_verified":true,"role":"user"},)"
      R"("tokens":{"access_token":"at-legacy","refresh_token":"rt-legacy"}})");
  {
    test::ReadOnlyFolder frozen(data_dir());
    auto login = auth_login(app(), "admin", "admin-pass", std::nullopt);
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().rfind("Store save error after token cleanup: ", 0), 0u) << login.error();
    EXPECT_EQ(stored_username(), "admin");
    EXPECT_FALSE(env_.settings()->get(kLegacyTokensKey)) << "the legacy pair stays gone in memory";

    // Every later load reads the new pair; nothing moves the legacy one over it.
    for (int i = 0; i < 2; ++i) {
      auto loaded = load_stored_tokens(app());
      ASSERT_TRUE(loaded) << loaded.error();
      EXPECT_EQ(owner_of(*loaded), "admin");
    }
    ASSERT_TRUE(keyring_tokens());
    EXPECT_EQ(owner_of(*keyring_tokens()), "admin");
  }
  ASSERT_TRUE(env_.settings()->save());
  Json file = file_settings();
  EXPECT_FALSE(file.contains("tokens")) << file.dump();
  EXPECT_EQ(file["user"]["username"], "admin");
}

TEST_F(UnwritableSettingsTest, SigningOutWhileSavesFailLeavesNoPlayerWithoutTokens) {
  ASSERT_TRUE(auth_login(app(), "player", "player-pass", std::nullopt));
  test::ReadOnlyFolder frozen(data_dir());
  auto logout = auth_logout(app());
  ASSERT_FALSE(logout);
  EXPECT_EQ(logout.error().rfind("Store save error: ", 0), 0u) << logout.error();
  EXPECT_FALSE(keyring_tokens());
  EXPECT_FALSE(stored_username());
  EXPECT_EQ(validate_stored_session(app()).error(), "Not logged in");
}

TEST_F(UnwritableSettingsTest, AFailedSaveWithoutACredentialChangeIsStillRolledBack) {
  auto memory = [](int mb) { return [mb](Json& object) { object["ram_mb"] = mb; }; };
  ASSERT_TRUE(env_.settings()->transact(memory(4096)));
  {
    test::ReadOnlyFolder frozen(data_dir());
    auto saved = env_.settings()->transact(memory(8192));
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("Read-only file system"), std::string::npos) << saved.error();
  }
  ASSERT_TRUE(env_.settings()->save());
  EXPECT_EQ(file_settings()["ram_mb"], 4096);
}

// A settings file that exists but cannot be read is kept, never replaced by
// the first save. Opening it as a user that may not read it gives EACCES.
class UnreadableSettingsTest : public UnwritableSettingsTest {
 protected:
  static constexpr const char* kContent = R"({"install_dir":"/games","ram_mb":4096})";
  void plant_unreadable_file() {
    env_.headless().dir().write("data/settings.json", kContent);
    ASSERT_EQ(::chmod(settings_file().c_str(), 0), 0);
  }
  // Opens the store the way the first command of a run does, as a user the
  // file's modes keep out.
  void open_store_without_read_access() {
    test::ThreadHonoursFileModes modes;
    auto store = open_settings_store(app());
    ASSERT_TRUE(store) << store.error();
    EXPECT_FALSE((*store)->get("install_dir"));
  }
  std::vector<fs::path> moved_aside() {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(data_dir())) {
      if (entry.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) out.push_back(entry.path());
    }
    return out;
  }
};

TEST_F(UnreadableSettingsTest, IsMovedAsideWithOneLineOnStandardError) {
  plant_unreadable_file();
  testing::internal::CaptureStderr();
  open_store_without_read_access();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.rfind("Settings file " + settings_file().string() + " cannot be read (Permission denied); moved it to ",
                       0),
            0u)
      << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

  ASSERT_TRUE(env_.settings()->save());
  auto aside = moved_aside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(env_.headless().dir().read(fs::relative(aside[0], env_.headless().dir().path()).string()), kContent);
}

TEST_F(UnreadableSettingsTest, WhereItCannotBeMovedNoSaveReplacesIt) {
  plant_unreadable_file();
  {
    test::ReadOnlyFolder frozen(data_dir());
    testing::internal::CaptureStderr();
    open_store_without_read_access();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot be read (Permission denied) and could not be moved aside: Read-only file system"),
              std::string::npos)
        << said;
    testing::internal::CaptureStderr();
    auto saved = env_.settings()->save();
    (void)testing::internal::GetCapturedStderr();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), settings_file().string() +
                                 " cannot be read (Permission denied) and could not be moved aside, so it is not "
                                 "replaced: Read-only file system");
  }
  // Once the folder can be written, the file goes aside before the first save.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(env_.settings()->save());
  (void)testing::internal::GetCapturedStderr();
  auto aside = moved_aside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(env_.headless().dir().read(fs::relative(aside[0], env_.headless().dir().path()).string()), kContent);
}

}  // namespace
}  // namespace vm::service
