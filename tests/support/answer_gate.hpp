#pragma once
// Holds a fake service's answers on a route until the test opens it.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vm::test {

class AnswerGate {
 public:
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Waits until opened or `limit` has passed (a test that never opens it
  // must not hold the service's thread for ever).
  void wait_open(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace vm::test
