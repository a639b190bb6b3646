#pragma once
// The machinery every batch of downloads shares (pack files, Java runtime
// files): a cancel flag that reaches each stage of a transfer, the wait
// between two attempts that a cancel ends at once, and one bounded runner
// that starts the tasks in order, a fixed number at a time, and awaits them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace vm::transfer {

// Set once a run has failed: transfers still going stop at their next chunk
// or tick (connecting and waiting for the head included), waits between
// attempts end, and the tasks not started do not start.
class CancelFlag {
 public:
  void cancel() {
    {
      std::lock_guard lock(mu_);
      cancelled_ = true;
    }
    cv_.notify_all();
  }
  bool cancelled() const {
    std::lock_guard lock(mu_);
    return cancelled_;
  }
  // Waits up to `d`; true when cancelled meanwhile.
  bool wait_for(std::chrono::milliseconds d) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return cancelled_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool cancelled_ = false;
};

inline bool is_cancelled(const CancelFlag* cancel) { return cancel && cancel->cancelled(); }

// The wait before the next attempt of a download; a seam for tests.
class RetryWaiter {
 public:
  virtual ~RetryWaiter() = default;
  // Waits `d`; returns early, true, once `cancel` is set.
  virtual bool wait(std::chrono::milliseconds d, const CancelFlag* cancel) = 0;
};
// Real time, ended at once by a cancel.
RetryWaiter& real_retry_waiter();

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Runs the tasks of one batch in the given order on the run-time, at most
// `permits` at once (one after another without a run-time). The first task
// to fail cancels the tasks still going at once, and no further task starts;
// every started task is awaited before the answer, so no writer outlives its
// run. The answer is that first failure's text, never what the cancelled
// tasks answer. A task that throws fails with "{task_error}: {what}".
class BoundedRunner {
 public:
  using Task = std::function<Status(const CancelFlag& cancel)>;

  BoundedRunner(Runtime* runtime, std::size_t permits, std::string task_error)
      : runtime_(runtime), permits_(permits == 0 ? 1 : permits), task_error_(std::move(task_error)) {}

  Status run(std::vector<Task> tasks);

 private:
  Runtime* runtime_;
  std::size_t permits_;
  std::string task_error_;
};

}  // namespace vm::transfer
