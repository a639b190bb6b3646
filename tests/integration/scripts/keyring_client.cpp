// The launcher's own credential store from the command line, for the tests
// of the scripts that set up a keyring:
//   vm_keyring_client write ACCOUNT SECRET   stores the secret
//   vm_keyring_client read ACCOUNT           prints the secret, or "none"
// Exit code 0 on success, 1 with the store's error on standard error.
#include <cstdio>
#include <string_view>

#include "platform/linux/secret_service_store.hpp"

int main(int argc, char** argv) {
  using vm::platform::linux_secret::make_secret_service_store;
  const std::string_view command = argc > 1 ? argv[1] : "";
  auto store = make_secret_service_store({.timeout = std::chrono::seconds(10)});
  if (command == "write" && argc == 4) {
    auto written = store->write(argv[2], argv[3]);
    if (written.ok()) return 0;
    std::fprintf(stderr, "write failed: %s\n", written.error().c_str());
    return 1;
  }
  if (command == "read" && argc == 3) {
    auto secret = store->read(argv[2]);
    if (!secret.ok()) {
      std::fprintf(stderr, "read failed: %s\n", secret.error().c_str());
      return 1;
    }
    std::printf("%s\n", *secret ? (*secret)->c_str() : "none");
    return 0;
  }
  std::fprintf(stderr, "usage: vm_keyring_client write ACCOUNT SECRET | read ACCOUNT\n");
  return 2;
}
