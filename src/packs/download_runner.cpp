#include "packs/download_runner.hpp"

#include <exception>
#include <future>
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

// The permits and the cancel flag of one batch; each task holds a share.
struct Batch {
  explicit Batch(std::size_t n) : permits(n) {}

  // Waits for a permit; false once a task has failed.
  bool acquire() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return failed || permits > 0; });
    if (failed) return false;
    --permits;
    return true;
  }
  void release(bool task_failed) {
    {
      std::lock_guard lock(mu);
      ++permits;
      failed = failed || task_failed;
    }
    cv.notify_all();
  }

  std::mutex mu;
  std::condition_variable cv;
  std::size_t permits;
  bool failed = false;
  CancelFlag cancel;
};

}  // namespace

RetryWaiter& real_retry_waiter() {
  static RealRetryWaiter waiter;
  return waiter;
}

Status BoundedRunner::run(std::vector<Task> tasks) {
  auto batch = std::make_shared<Batch>(permits_);
  std::vector<std::future<Status>> started;
  started.reserve(tasks.size());
  for (auto& task : tasks) {
    if (!batch->acquire()) break;
    auto done = std::make_shared<std::promise<Status>>();
    started.push_back(done->get_future());
    auto body = [batch, done, task = std::move(task), label = task_error_] {
      Status result;
      try {
        result = task(batch->cancel);
      } catch (const std::exception& e) {
        result = fail("{}: {}", label, e.what());
      } catch (...) {
        result = fail("{}: unknown failure", label);
      }
      batch->release(!result.ok());
      done->set_value(std::move(result));
    };
    if (runtime_)
      runtime_->spawn(std::move(body));
    else
      body();
  }
  std::optional<Error> first_failure;
  for (auto& handle : started) {
    Status result = handle.get();
    if (!result && !first_failure) {
      first_failure = std::move(result).take_error();
      batch->cancel.cancel();
    }
  }
  if (first_failure) return std::move(*first_failure);
  return {};
}

}  // namespace vm::packs
