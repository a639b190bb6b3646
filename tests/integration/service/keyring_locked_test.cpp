// A locked keyring is an error, never "no such entry". Runs its own D-Bus
// session and gnome-keyring (so locking it touches no other test), started
// before anything in this process reaches D-Bus.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/linux/secret_service_store.hpp"
#include "service/player_session.hpp"
#include "service/token_refresh.hpp"
#include "service/token_vault.hpp"
#include "support/headless_app.hpp"
#include "support/service_env.hpp"
#include "support/temp_dir.hpp"

namespace vm {
namespace {

// Runs `command` through the shell and answers its first line of output.
std::string first_line_of(const char* command) {
  FILE* out = ::popen(command, "r");
  if (!out) return "";
  char line[512] = {0};
  if (!std::fgets(line, sizeof line, out)) line[0] = '\0';
  ::pclose(out);
  line[std::strcspn(line, "\n")] = '\0';
  return line;
}

// Ends a process that is not our child (the daemons fork away) and waits
// until it is gone.
void end_process(pid_t pid) {
  if (pid <= 0 || ::kill(pid, SIGTERM) != 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
}

constexpr const char* kKeyringPassword = "vorn-private";

class PrivateKeyring {
 public:
  PrivateKeyring() {
    auto run = dir_.path() / "run";
    std::filesystem::create_directories(run);
    ::chmod(run.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    ::unsetenv("DISPLAY");

    FILE* bus = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!bus) return;
    char address[512] = {0}, pid[64] = {0};
    bool read = std::fgets(address, sizeof address, bus) && std::fgets(pid, sizeof pid, bus);
    ::pclose(bus);
    if (!read) return;
    address[std::strcspn(address, "\n")] = '\0';
    bus_pid_ = std::atoi(pid);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);

    // The keyring daemon stays our own child (in the foreground), so it is
    // ended and awaited by its process id; its login keyring is created and
    // unlocked with the password read from its input.
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char arg0[] = "gnome-keyring-daemon", arg1[] = "--foreground", arg2[] = "--unlock",
         arg3[] = "--components=secrets";
    char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
    if (posix_spawnp(&keyring_pid_, arg0, &actions, nullptr, argv, environ) != 0) keyring_pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    if (keyring_pid_ > 0) (void)!::write(input[1], kKeyringPassword, std::strlen(kKeyringPassword));
    ::close(input[1]);
    if (keyring_pid_ <= 0) return;
    // Up once it owns its bus name: the bus answers its process id then,
    // "(uint32 1234,)".
    const std::string expected = "(uint32 " + std::to_string(keyring_pid_) + ",)";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (first_line_of("gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus "
                        "-m org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null") ==
          expected) {
        ready_ = true;
        break;
      }
      int status = 0;
      if (::waitpid(keyring_pid_, &status, WNOHANG) == keyring_pid_) {
        keyring_pid_ = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~PrivateKeyring() {
    if (keyring_pid_ > 0) {
      ::kill(keyring_pid_, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (::waitpid(keyring_pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(keyring_pid_, SIGKILL);
          ::waitpid(keyring_pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    end_process(bus_pid_);
  }
  bool ready() const { return ready_; }

 private:
  test::TempDir dir_;
  pid_t bus_pid_ = 0;
  pid_t keyring_pid_ = 0;
  bool ready_ = false;
};

PrivateKeyring& private_keyring() {
  static PrivateKeyring keyring;
  return keyring;
}
const bool kStarted = private_keyring().ready();

std::string default_collection_path(SecretService* service) {
  GError* error = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (!collection) return "";
  std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
  g_object_unref(collection);
  return path;
}

void lock_default_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_TRUE(service) << (error ? error->message : "");
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(collection) << (error ? error->message : "");
  GList* objects = g_list_append(nullptr, collection);
  int locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  ASSERT_GT(locked, 0) << (error ? error->message : "");
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
}

// Unlocks with the keyring's password, as the login does, without a prompt
// (gnome-keyring's own interface for this).
void unlock_default_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_TRUE(service) << (error ? error->message : "");
  const std::string collection = default_collection_path(service);
  g_object_unref(service);
  ASSERT_FALSE(collection.empty());
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_TRUE(bus) << (error ? error->message : "");
  GVariant* opened = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
      g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  ASSERT_TRUE(opened) << (error ? error->message : "");
  const gchar* session = nullptr;
  GVariant* output = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  GVariant* master = g_variant_new(
      "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kKeyringPassword, std::strlen(kKeyringPassword), 1),
      "text/plain");
  GVariant* unlocked = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
      g_variant_new("(o@(oayays))", collection.c_str(), master), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      &error);
  ASSERT_TRUE(unlocked) << (error ? error->message : "");
  g_variant_unref(unlocked);
  g_variant_unref(output);
  g_variant_unref(opened);
  g_object_unref(bus);
}

// Each case leaves the binary's keyring as it found it: unlocked, without
// the entries it wrote.
class KeyringLocked : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kStarted) GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon could not be started";
  }
  void TearDown() override {
    if (locked_) unlock();
    for (auto& [store, account] : written_) (void)store->remove(account);
  }

  // A store of the keyring under `service` (the default one when null);
  // what it holds under `accounts` is removed after the case.
  platform::CredentialStore& store(const char* service, std::vector<std::string> accounts) {
    platform::linux_secret::SecretStoreOptions options;
    options.timeout = std::chrono::seconds(5);
    if (service) options.service = service;
    stores_.push_back(platform::linux_secret::make_secret_service_store(options));
    for (auto& account : accounts) written_.emplace_back(stores_.back().get(), std::move(account));
    return *stores_.back();
  }
  void lock() {
    locked_ = true;
    lock_default_collection();
  }
  void unlock() {
    locked_ = false;
    unlock_default_collection();
  }

 private:
  bool locked_ = false;
  std::vector<std::unique_ptr<platform::CredentialStore>> stores_;
  std::vector<std::pair<platform::CredentialStore*, std::string>> written_;
};

TEST_F(KeyringLocked, LockedEntryIsAnErrorNeverNoEntry) {
  platform::CredentialStore& store = this->store(nullptr, {"auth_tokens", "device_signing_key_v1"});
  ASSERT_TRUE(store.write("auth_tokens", R"({"access_token":"a","refresh_token":"r"})"));
  ASSERT_TRUE(store.read("auth_tokens").value());

  lock();

  auto read = store.read("auth_tokens");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "the keyring that holds this entry is locked");
  EXPECT_EQ(store.remove("auth_tokens").error(), "the keyring that holds this entry is locked");
  EXPECT_FALSE(store.write("device_signing_key_v1", "k")) << "no item can be made in a locked collection";
  auto absent = store.read("never_stored");
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(absent->has_value()) << "an account that was never stored is still no entry";

  test::HeadlessApp headless;
  headless.handle().credentials = &store;
  EXPECT_EQ(service::load_stored_tokens(headless.handle()).error(),
            "No stored launcher session: the keyring that holds this entry is locked");
  EXPECT_EQ(service::clear_stored_tokens(headless.handle()).error(),
            "Credential vault delete error: the keyring that holds this entry is locked");
}

}  // namespace
}  // namespace vm

namespace vm::service {
namespace {

// A refresh whose new pair the locked keyring refused: the service has spent
// the old refresh token, so the fresh pair, kept in memory, is stored by the
// next caller once the keyring is unlocked -- without a second refresh.
TEST_F(KeyringLocked, ARefreshedPairTheKeyringRefusedIsStoredOnceItIsUnlocked) {
  platform::CredentialStore& keyring = store("Vornmarch Launcher refresh", {kAuthTokensAccount});
  test::ServiceEnv env;
  env.app().credentials = &keyring;
  const StoredTokens old = env.sign_in("player");

  lock();
  RefreshOutcome locked = refresh_session_tokens(env.app(), old.refresh_token);
  ASSERT_EQ(locked.kind, RefreshOutcome::Kind::StoreFailed);
  EXPECT_EQ(locked.detail.rfind("Credential vault save error: ", 0), 0u) << locked.detail;
  EXPECT_EQ(env.service().count("POST", "/auth/refresh"), 1u);

  // While it stays locked, a later caller tries again and says why it failed.
  RefreshOutcome still = refresh_session_tokens(env.app(), old.refresh_token);
  EXPECT_EQ(still.kind, RefreshOutcome::Kind::StoreFailed);

  unlock();
  RefreshOutcome stored = refresh_session_tokens(env.app(), old.refresh_token);
  ASSERT_EQ(stored.kind, RefreshOutcome::Kind::Refreshed) << stored.detail;
  EXPECT_EQ(stored.tokens, locked.tokens);
  EXPECT_EQ(env.service().count("POST", "/auth/refresh"), 1u) << "the spent token is never presented again";
  auto loaded = load_stored_tokens(env.app());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, locked.tokens);
  // The session goes on with the stored pair.
  auto user = validate_stored_session(env.app());
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->username, "player");
}

// Signing in while the keyring is locked (no prompt can unlock it here) fails
// with the credential store's text, in the words the page's error mapping
// turns into "unlock the keyring"; nothing is stored.
TEST_F(KeyringLocked, ASignInWhileTheKeyringIsLockedFailsInWordsThePageMapsToUnlockIt) {
  platform::CredentialStore& keyring = store("Vornmarch Launcher sign-in", {kAuthTokensAccount});
  test::ServiceEnv env;
  env.app().credentials = &keyring;
  env.service().auth().add_account(devservice::Account{"locked-player", "locked-pass", std::nullopt, "u-7001",
                                                       "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",
                                                       "locked@vornmarch.test", true, "user", false, std::nullopt});
  lock();
  auto login = auth_login(env.app(), "locked-player", "locked-pass", std::nullopt);
  ASSERT_FALSE(login);
  const std::string& text = login.error();
  RecordProperty("backend_text", text);
  EXPECT_EQ(text.rfind("Credential vault save error: ", 0), 0u) << text;
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool mapped = lower.find("secret service error") != std::string::npos ||
                      lower.find("keyring that holds this entry is locked") != std::string::npos ||
                      lower.find("the secret service did not answer") != std::string::npos;
  EXPECT_TRUE(mapped) << "the page would show this text as it comes: " << text;
  EXPECT_FALSE(env.settings()->get(kUserKey)) << "a player is stored without tokens";
  EXPECT_FALSE(has_stored_user(env.app()));

  unlock();
  auto again = auth_login(env.app(), "locked-player", "locked-pass", std::nullopt);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(has_stored_user(env.app()));
}

}  // namespace
}  // namespace vm::service
