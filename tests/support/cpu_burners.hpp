#pragma once
// Processes that keep every core busy, for looking at the page on a loaded
// machine. Each is a child of ours that spins until it is killed; the
// destructor kills and reaps every one, and a child whose parent dies ends
// with it.
#include <sys/types.h>

#include <vector>

namespace vm::test {

class CpuBurners {
 public:
  explicit CpuBurners(int count);
  ~CpuBurners();
  CpuBurners(const CpuBurners&) = delete;
  CpuBurners& operator=(const CpuBurners&) = delete;

  std::size_t running() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace vm::test
