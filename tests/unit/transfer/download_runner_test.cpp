// The bounded runner both download batches share: order, bound, and a cancel
// that reaches a task waiting between attempts.
#include "transfer/download_runner.hpp"

#include <atomic>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

namespace vm::transfer {
namespace {

using namespace std::chrono_literals;

TEST(BoundedRunner, StartsInOrderWithinTheBoundAndStopsStartingAfterAFailure) {
  Runtime runtime(8);
  std::atomic<int> running{0}, peak{0}, started{0};
  std::vector<BoundedRunner::Task> tasks;
  for (int i = 0; i < 12; ++i) {
    tasks.push_back([&, i](const CancelFlag&) -> Status {
      ++started;
      int now = ++running;
      for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
      }
      --running;
      if (i == 3) return fail_text("third failed");
      return {};
    });
  }
  BoundedRunner runner(&runtime, 2, "Task error");
  Status r = runner.run(std::move(tasks));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "third failed");
  EXPECT_LE(peak.load(), 2);
  EXPECT_LT(started.load(), 12);
}

TEST(BoundedRunner, AThrowingTaskFailsWithItsLabel) {
  std::vector<BoundedRunner::Task> tasks;
  tasks.push_back([](const CancelFlag&) -> Status { throw std::runtime_error("boom"); });
  BoundedRunner runner(nullptr, 4, "Java task error");
  Status r = runner.run(std::move(tasks));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Java task error: boom");
}

// A later task waiting before its next attempt is released by the earlier
// failure at once, not after its wait.
TEST(BoundedRunner, TheRealWaitBetweenAttemptsEndsAtTheCancel) {
  Runtime runtime(4);
  std::promise<void> waiting;
  std::vector<BoundedRunner::Task> tasks;
  tasks.push_back([&](const CancelFlag&) -> Status {
    waiting.get_future().wait();  // fail once the other task sits in its wait
    return fail_text("first failed");
  });
  tasks.push_back([&](const CancelFlag& cancel) -> Status {
    waiting.set_value();
    if (real_retry_waiter().wait(std::chrono::hours(1), &cancel)) return fail_text("cancelled");
    return {};
  });
  BoundedRunner runner(&runtime, 4, "Task error");
  auto answer = std::async(std::launch::async, [&] { return runner.run(std::move(tasks)); });
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready) << "the wait was not cancelled";
  Status r = answer.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "first failed");
}

// A failure cancels a long task started before it at once, and the answer
// is that failure's text, not what the cancelled task answers.
TEST(BoundedRunner, AFailureCancelsAnEarlierLongTaskAtOnce) {
  Runtime runtime(4);
  std::promise<void> long_task_running;
  std::vector<BoundedRunner::Task> tasks;
  tasks.push_back([&](const CancelFlag& cancel) -> Status {
    long_task_running.set_value();
    if (cancel.wait_for(std::chrono::hours(1))) return fail_text("Download cancelled");
    return {};
  });
  tasks.push_back([&](const CancelFlag&) -> Status {
    long_task_running.get_future().wait();
    return fail_text("second failed");
  });
  BoundedRunner runner(&runtime, 4, "Task error");
  auto answer = std::async(std::launch::async, [&] { return runner.run(std::move(tasks)); });
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready) << "the long task was not cancelled";
  Status r = answer.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "second failed");
}

}  // namespace
}  // namespace vm::transfer
