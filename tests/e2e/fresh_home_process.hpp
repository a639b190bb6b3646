#pragma once
// A program started on its own with a fresh home: HOME and the XDG folders in
// a temporary folder, every other variable inherited, the given ones on top;
// its output goes to a log in that folder. The destructor kills it with its
// process group, reaps it (our own child, so its id stays ours until then)
// and removes the folder.
// Shared by the real-app tests that start the launcher without a driver and
// by the benchmarks.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vm::e2e {

class FreshHomeProcess {
 public:
  // `extra_env`: "NAME=value" entries that replace inherited ones. The home
  // is a folder named `home_name` (any bytes but "/"); the program runs in a
  // working folder of its own, beside it.
  explicit FreshHomeProcess(const std::string& program, std::vector<std::string> extra_env = {},
                            const std::string& home_name = "home");
  ~FreshHomeProcess();
  FreshHomeProcess(const FreshHomeProcess&) = delete;
  FreshHomeProcess& operator=(const FreshHomeProcess&) = delete;

  pid_t pid() const { return pid_; }  // -1 when it could not be started
  // Taken just before the spawn.
  std::chrono::steady_clock::time_point started() const { return started_; }
  std::string log() const { return dir_.read("log"); }
  std::filesystem::path home() const { return home_; }
  std::filesystem::path working_dir() const { return dir_.path() / "work"; }

 private:
  test::TempDir dir_;
  std::filesystem::path home_;
  pid_t pid_ = -1;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace vm::e2e
