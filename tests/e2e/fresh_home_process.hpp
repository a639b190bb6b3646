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
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vm::e2e {

class FreshHomeProcess {
 public:
  // `extra_env`: "NAME=value" entries that replace inherited ones.
  explicit FreshHomeProcess(const std::string& program, std::vector<std::string> extra_env = {});
  ~FreshHomeProcess();
  FreshHomeProcess(const FreshHomeProcess&) = delete;
  FreshHomeProcess& operator=(const FreshHomeProcess&) = delete;

  pid_t pid() const { return pid_; }  // -1 when it could not be started
  // Taken just before the spawn.
  std::chrono::steady_clock::time_point started() const { return started_; }
  std::string log() const { return dir_.read("log"); }

 private:
  test::TempDir dir_;
  pid_t pid_ = -1;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace vm::e2e
