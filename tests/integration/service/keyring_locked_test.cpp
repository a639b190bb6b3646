// A locked keyring is an error, never "no such entry". Runs its own D-Bus
// session and gnome-keyring (so locking it touches no other test), started
// before anything in this process reaches D-Bus.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>

#include "platform/linux/secret_service_store.hpp"
#include "service/token_vault.hpp"
#include "support/headless_app.hpp"
#include "support/temp_dir.hpp"

namespace vm {
namespace {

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

    // Creates and unlocks the login keyring; returns once the daemon is up.
    FILE* keyring = ::popen("gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1", "w");
    if (!keyring) return;
    std::fputs("vorn-private", keyring);
    ready_ = ::pclose(keyring) == 0;
  }
  ~PrivateKeyring() {
    // The keyring daemon leaves with its bus.
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
  }
  bool ready() const { return ready_; }

 private:
  test::TempDir dir_;
  int bus_pid_ = 0;
  bool ready_ = false;
};

PrivateKeyring& private_keyring() {
  static PrivateKeyring keyring;
  return keyring;
}
const bool kStarted = private_keyring().ready();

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

TEST(KeyringLocked, LockedEntryIsAnErrorNeverNoEntry) {
  if (!kStarted) GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon could not be started";
  platform::linux_secret::SecretStoreOptions options;
  options.timeout = std::chrono::seconds(5);
  auto store = platform::linux_secret::make_secret_service_store(options);
  ASSERT_TRUE(store->write("auth_tokens", R"({"access_token":"a","refresh_token":"r"})"));
  ASSERT_TRUE(store->read("auth_tokens").value());

  lock_default_collection();

  auto read = store->read("auth_tokens");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "the keyring that holds this entry is locked");
  EXPECT_EQ(store->remove("auth_tokens").error(), "the keyring that holds this entry is locked");
  EXPECT_FALSE(store->write("device_signing_key_v1", "k")) << "no item can be made in a locked collection";
  auto absent = store->read("never_stored");
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(absent->has_value()) << "an account that was never stored is still no entry";

  test::HeadlessApp headless;
  headless.handle().credentials = store.get();
  EXPECT_EQ(service::load_stored_tokens(headless.handle()).error(),
            "No stored launcher session: the keyring that holds this entry is locked");
  EXPECT_EQ(service::clear_stored_tokens(headless.handle()).error(),
            "Credential vault delete error: the keyring that holds this entry is locked");
}

}  // namespace
}  // namespace vm
