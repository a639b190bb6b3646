#include "packs/download_runner.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

namespace vm::packs {
namespace {

class RealRetryWaiter final : public RetryWaiter {
 public:
  bool wait(std::chrono::milliseconds d, const CancelFlag* cancel) override {
    if (cancel) return cancel->wait_for(d);
    std::this_thread::sleep_for(d);
    return false;
  }
};

// One batch: the tasks, taken in order by a fixed number of workers (so a
// finished download hands its place to the next without a thread of its own
// to start), and their results by start position.
struct Batch {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<BoundedRunner::Task> tasks;
  std::vector<std::optional<Status>> results;
  std::size_t next = 0;  // the next task to start
  std::size_t live = 0;  // workers still taking tasks
  bool failed = false;   // a task failed: no further task starts
  CancelFlag cancel;
};

Status run_guarded(const BoundedRunner::Task& task, const CancelFlag& cancel, const std::string& label) {
  try {
    return task(cancel);
  } catch (const std::exception& e) {
    return fail("{}: {}", label, e.what());
  } catch (...) {
    return fail("{}: unknown failure", label);
  }
}

void work(const std::shared_ptr<Batch>& batch, const std::string& label) {
  for (;;) {
    std::size_t i = 0;
    {
      std::lock_guard lock(batch->mu);
      if (batch->failed || batch->next == batch->tasks.size()) {
        --batch->live;
        batch->cv.notify_all();
        return;
      }
      i = batch->next++;
    }
    Status result = run_guarded(batch->tasks[i], batch->cancel, label);
    batch->tasks[i] = nullptr;  // what the task held goes with it
    {
      std::lock_guard lock(batch->mu);
      batch->failed = batch->failed || !result.ok();
      batch->results[i] = std::move(result);
    }
    batch->cv.notify_all();
  }
}

}  // namespace

RetryWaiter& real_retry_waiter() {
  static RealRetryWaiter waiter;
  return waiter;
}

Status BoundedRunner::run(std::vector<Task> tasks) {
  auto batch = std::make_shared<Batch>();
  const std::size_t n = tasks.size();
  batch->tasks = std::move(tasks);
  batch->results.resize(n);
  const std::size_t workers = runtime_ ? std::min(permits_, n) : (n > 0 ? 1 : 0);
  batch->live = workers;
  for (std::size_t w = 0; w < workers; ++w) {
    auto body = [batch, label = task_error_] { work(batch, label); };
    if (runtime_)
      runtime_->spawn(std::move(body));
    else
      body();
  }
  // Results in start order; at the first failure the tasks still going are
  // cancelled. Every worker has ended before the answer.
  std::optional<Error> first_failure;
  std::unique_lock lock(batch->mu);
  for (std::size_t i = 0; i < n; ++i) {
    batch->cv.wait(lock, [&] { return batch->results[i].has_value() || (i >= batch->next && batch->live == 0); });
    if (!batch->results[i]) break;  // never started
    if (!*batch->results[i] && !first_failure) {
      first_failure = std::move(*batch->results[i]).take_error();
      batch->cancel.cancel();
    }
  }
  batch->cv.wait(lock, [&] { return batch->live == 0; });
  if (first_failure) return std::move(*first_failure);
  return {};
}

}  // namespace vm::packs
