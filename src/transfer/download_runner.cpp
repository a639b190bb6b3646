#include "transfer/download_runner.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

namespace vm::transfer {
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
// to start), and the first failure.
struct Batch {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<BoundedRunner::Task> tasks;
  std::size_t next = 0;  // the next task to start
  std::size_t live = 0;  // workers still taking tasks
  // The first failure in time: no further task starts, and the tasks still
  // going are cancelled at once. What they answer to the cancel is not told.
  std::optional<Error> failure;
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
      if (batch->failure || batch->next == batch->tasks.size()) {
        --batch->live;
        batch->cv.notify_all();
        return;
      }
      i = batch->next++;
    }
    Status result = run_guarded(batch->tasks[i], batch->cancel, label);
    batch->tasks[i] = nullptr;  // what the task held goes with it
    if (result.ok()) continue;
    bool first = false;
    {
      std::lock_guard lock(batch->mu);
      if (!batch->failure) {
        batch->failure = std::move(result).take_error();
        first = true;
      }
    }
    // Recorded before the cancel, so no answer to the cancel can come first.
    if (first) batch->cancel.cancel();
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
  const std::size_t workers = runtime_ ? std::min(permits_, n) : (n > 0 ? 1 : 0);
  batch->live = workers;
  for (std::size_t w = 0; w < workers; ++w) {
    auto body = [batch, label = task_error_] { work(batch, label); };
    if (runtime_)
      runtime_->spawn(std::move(body));
    else
      body();
  }
  // Every worker has ended before the answer.
  std::unique_lock lock(batch->mu);
  batch->cv.wait(lock, [&] { return batch->live == 0; });
  if (batch->failure) return std::move(*batch->failure);
  return {};
}

}  // namespace vm::transfer
