#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

namespace vm {
namespace {

TEST(Runtime, TasksWaitingOnTheirOwnTasksDoNotDeadlock) {
  Runtime rt(64);
  constexpr int kParents = 8, kChildren = 4;
  std::atomic<int> children_done{0};
  std::latch all_parents(kParents);
  for (int p = 0; p < kParents; ++p) {
    rt.spawn([&] {
      // Every parent blocks until all of its children ran.
      std::latch mine(kChildren);
      for (int c = 0; c < kChildren; ++c) rt.spawn([&] {
        ++children_done;
        mine.count_down();
      });
      mine.wait();
      all_parents.count_down();
    });
  }
  all_parents.wait();
  EXPECT_EQ(children_done.load(), kParents * kChildren);
}

TEST(Runtime, TasksThatAllWaitForEachOther) {
  Runtime rt;
  constexpr int kTasks = 40;
  std::latch meet(kTasks);
  std::latch done(kTasks);
  for (int i = 0; i < kTasks; ++i) rt.spawn([&] {
    meet.arrive_and_wait();  // needs all forty running at once
    done.count_down();
  });
  done.wait();
}

// A burst grows the pool; once idle, the workers above those kept end (and
// the pool grows again for the next burst).
TEST(Runtime, WorkersAboveTheKeptOnesEndOnceIdle) {
  Runtime rt(64, PoolShrink{2, std::chrono::milliseconds(20)});
  for (int round = 0; round < 2; ++round) {
    constexpr int kTasks = 24;
    std::latch running(kTasks);
    std::latch release(1);
    std::latch done(kTasks);
    for (int i = 0; i < kTasks; ++i) rt.spawn([&] {
      running.count_down();  // all twenty-four at once
      release.wait();
      done.count_down();
    });
    running.wait();
    EXPECT_GE(rt.workers(), static_cast<std::size_t>(kTasks)) << round;
    release.count_down();
    done.wait();
    EXPECT_TRUE(rt.wait_for_workers_at_most(2, std::chrono::seconds(60))) << round << ": " << rt.workers();
  }
  // The kept ones stay for the next task.
  std::promise<int> seven;
  rt.spawn([&] { seven.set_value(7); });
  EXPECT_EQ(seven.get_future().get(), 7);
  EXPECT_GE(rt.workers(), 1u);
}

TEST(Runtime, DestructorDrainsQueuedTasks) {
  std::atomic<int> ran{0};
  {
    Runtime rt(2);
    for (int i = 0; i < 100; ++i) rt.spawn([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 100);
}

TEST(Runtime, MainThreadHandOff) {
  Runtime rt;
  EXPECT_FALSE(rt.on_main_thread());
  EXPECT_EQ(rt.run_on_main([] { return 7; }), 7);  // inline without a poster
  bool ran = false;
  rt.post_to_main([&] { ran = true; });
  EXPECT_TRUE(ran);

  // A poster that runs tasks on a thread of its own stands in for the GTK loop.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Runtime::Task> tasks;
  bool stop = false;
  std::thread main_thread([&] {
    std::unique_lock lock(mu);
    while (true) {
      cv.wait(lock, [&] { return stop || !tasks.empty(); });
      if (tasks.empty()) return;
      auto t = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      t();
      lock.lock();
    }
  });
  rt.set_main_poster(
      [&](Runtime::Task t) {
        std::lock_guard lock(mu);
        tasks.push_back(std::move(t));
        cv.notify_all();
      },
      main_thread.get_id());
  auto id = rt.run_on_main([&] { return std::this_thread::get_id(); });
  EXPECT_EQ(id, main_thread.get_id());
  EXPECT_TRUE(rt.run_on_main([&] { return rt.on_main_thread(); }));
  EXPECT_THROW(rt.run_on_main([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  {
    std::lock_guard lock(mu);
    stop = true;
  }
  cv.notify_all();
  main_thread.join();
}

TEST(Runtime, CallAfterAndCancel) {
  Runtime rt;
  std::promise<void> fired;
  std::atomic<bool> cancelled_ran{false};
  auto cancelled = rt.call_after(std::chrono::milliseconds(20), [&] { cancelled_ran = true; });
  rt.cancel(cancelled);
  // Fires after the cancelled one's time, on a worker thread.
  std::thread::id worker;
  rt.call_after(std::chrono::milliseconds(60), [&] {
    worker = std::this_thread::get_id();
    fired.set_value();
  });
  ASSERT_EQ(fired.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_FALSE(cancelled_ran.load());
}

// The timer thread waits for the first timer's time; that timer cancelled
// (and its entry freed) meanwhile, it must wake for the next one without
// touching the old entry (the sanitizer build sees such a read).
TEST(Runtime, CancellingTheTimerBeingAwaited) {
  Runtime rt;
  auto far = rt.call_after(std::chrono::hours(1), [] {});
  rt.cancel(far);
  std::promise<void> fired;
  rt.call_after(std::chrono::milliseconds(10), [&] { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(Runtime, PendingTimersAreDroppedAtShutdown) {
  std::atomic<bool> ran{false};
  {
    Runtime rt;
    rt.call_after(std::chrono::hours(1), [&] { ran = true; });
  }
  EXPECT_FALSE(ran.load());
}

// Tasks that wait for as long as a peer likes are not bounded by the pool's
// cap: with far more of them waiting than the pool has workers, one more still
// starts, and so does pool work.
TEST(Runtime, WaitingTasksNeverKeepTheNextOneOrThePoolFromStarting) {
  Runtime rt(2);
  constexpr int kWaiting = 40;
  std::latch started(kWaiting);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished{0};
  for (int i = 0; i < kWaiting; ++i) rt.spawn_blocking([&, released] {
    started.count_down();
    released.wait();
    ++finished;
  });
  started.wait();  // all forty hold a thread at once, far past the cap of 2

  std::promise<void> one_more;
  rt.spawn_blocking([&] { one_more.set_value(); });
  std::promise<void> pool_work;
  rt.spawn([&] { pool_work.set_value(); });
  one_more.get_future().wait();
  pool_work.get_future().wait();
  EXPECT_EQ(finished.load(), 0);  // both ran while every waiting task still waited

  release.set_value();
}

// Threads of waiting tasks are reused once their tasks ended, and shutdown
// joins every one of them after they drained (a task may spawn while it runs).
TEST(Runtime, WaitingTasksDrainAtShutdownAndMaySpawnMore) {
  std::atomic<int> ran{0};
  {
    Runtime rt(1);
    for (int round = 0; round < 3; ++round) {
      std::latch done(20);
      for (int i = 0; i < 20; ++i) rt.spawn_blocking([&] {
        ++ran;
        done.count_down();
      });
      done.wait();
    }
    for (int i = 0; i < 20; ++i) rt.spawn_blocking([&] {
      rt.spawn([&] { ++ran; });
      rt.spawn_blocking([&] { ++ran; });
    });
  }
  EXPECT_EQ(ran.load(), 60 + 40);
}

}  // namespace
}  // namespace vm
