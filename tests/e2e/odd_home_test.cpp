// A home folder whose name is not UTF-8 (a name in another encoding): the
// real launcher keeps WebKit's page storage and cache in its own data and
// cache folders there, never in the folder it was started from.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/fresh_home_process.hpp"

namespace vm::e2e {
namespace {

namespace fs = std::filesystem;

// Looks every 100 ms until `done` holds or `limit` passes.
template <typename F>
bool eventually(F&& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

TEST(OddHome, WebKitStorageStaysInTheDataAndCacheFolders) {
  FreshHomeProcess launcher(VM_LAUNCHER_BINARY, {"NO_AT_BRIDGE=1"}, "home-\xe9t\xe9-\xff");
  ASSERT_GT(launcher.pid(), 0);
  const fs::path data = launcher.home() / ".local/share/vornmarch";
  const fs::path cache = launcher.home() / ".cache/vornmarch";
  // WebKit makes its storage folders as the page starts.
  ASSERT_TRUE(eventually([&] { return fs::exists(data / "storage") && fs::exists(cache / "WebKitCache"); },
                         std::chrono::seconds(90)))
      << "no WebKit storage in the data and cache folders\n"
      << launcher.log();
  std::vector<std::string> strays;
  for (const auto& entry : fs::directory_iterator(launcher.working_dir())) strays.push_back(entry.path().filename());
  EXPECT_EQ(strays, std::vector<std::string>{}) << "WebKit wrote into the working folder";
}

}  // namespace
}  // namespace vm::e2e
