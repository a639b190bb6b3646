#pragma once
// The asynchronous run-time: a worker pool for command tasks, the heartbeat,
// downloads and the follower; a hand-off to the GTK main thread; delayed calls.
//
// The pool grows when every worker is busy (up to a cap), so a task that waits
// for tasks it spawned (a sync waiting for its downloads) never starves them.
// It shrinks again: the workers above the few it keeps for its steady work
// (heartbeat, timers, the follower) end once they have been idle a while, so
// a burst (a sync's downloads and its flush) leaves no threads behind.
//
// Work that may wait on a peer for as long as the peer likes (a page command
// whose answer trickles in for minutes) runs outside that cap: each such task
// gets a thread at once, an idle one of its own kind or a new one, so however
// many wait, the next one still starts and the pool stays free for the work
// it is sized for.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace vm {

// Delayed calls: the run-time's timers in the program, a clock of their own in
// tests that drive a timer chain step by step.
class Timers {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;
  virtual ~Timers() = default;
  // Calls `task` after `delay`; cancel() before it fires drops it.
  virtual TimerId call_after(std::chrono::milliseconds delay, Task task) = 0;
  virtual void cancel(TimerId id) = 0;
};

// How far the pool shrinks: workers beyond `kept` end after `idle_end` idle.
struct PoolShrink {
  std::size_t kept = 4;
  std::chrono::milliseconds idle_end{30'000};
};

class Runtime final : public Timers {
 public:
  using Task = Timers::Task;
  using MainPoster = std::function<void(Task)>;
  using TimerId = Timers::TimerId;

  explicit Runtime(std::size_t max_workers = 256, PoolShrink shrink = {});
  ~Runtime();  // stops timers, drains queued tasks, joins workers
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread of the bounded pool; never blocks the caller.
  void spawn(Task task);

  // Runs `task` at once on a thread no other task waits for (an idle one kept
  // from earlier such tasks, or a new one), whatever the pool's cap and
  // however many such tasks still wait. For work whose wait only a peer ends.
  // Never blocks the caller; when no thread can be made it queues on the pool.
  void spawn_blocking(Task task);

  // The shell installs how to reach its main thread (and which thread it is).
  void set_main_poster(MainPoster poster, std::thread::id main_thread);
  bool on_main_thread() const;
  // Queues `task` on the main thread (runs inline when no poster is installed).
  void post_to_main(Task task);

  // Runs `fn` on the main thread and waits for its result; runs inline when
  // already on the main thread or when no main thread is installed.
  template <typename F>
  auto run_on_main(F&& fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (on_main_thread() || !has_main_poster()) return fn();
    auto done = std::make_shared<std::promise<R>>();
    auto fut = done->get_future();
    post_to_main([done, &fn] {
      try {
        if constexpr (std::is_void_v<R>) { fn(); done->set_value(); }
        else done->set_value(fn());
      } catch (...) { done->set_exception(std::current_exception()); }
    });
    return fut.get();
  }

  // Workers of the bounded pool now.
  std::size_t workers() const;
  // Waits up to `timeout` until the pool has at most `n` workers; whether it has.
  bool wait_for_workers_at_most(std::size_t n, std::chrono::milliseconds timeout) const;

  // Calls `task` on a worker after `delay`; cancel() before it fires drops it.
  TimerId call_after(std::chrono::milliseconds delay, Task task) override;
  void cancel(TimerId id) override;

 private:
  bool has_main_poster() const;
  void spawn_locked(Task task);
  void worker_loop(std::list<std::thread>::iterator self);
  void blocking_loop(std::list<std::thread>::iterator self);
  void timer_loop();
  // Joins until neither kind of thread is left (tasks may spawn while draining).
  void join_all();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  // Each worker hands itself over to workers_ended_ as it ends (joined by the
  // next spawn or at shutdown); live_workers_ counts those still in their loop.
  std::list<std::thread> workers_;
  std::vector<std::thread> workers_ended_;
  mutable std::condition_variable worker_exit_cv_;
  std::size_t live_workers_ = 0;
  std::size_t idle_ = 0;
  std::size_t max_workers_;
  PoolShrink shrink_;
  bool stopping_ = false;

  // Threads of spawn_blocking: each waiting task holds one; at most
  // kBlockingIdleKept of them stay idle for the next task, the others end
  // (and are joined by the next spawn_blocking or at shutdown).
  std::condition_variable blocking_cv_;
  std::condition_variable blocking_exit_cv_;
  std::deque<Task> blocking_queue_;
  std::list<std::thread> blocking_threads_;
  std::vector<std::thread> blocking_ended_;
  std::size_t blocking_idle_ = 0;

  MainPoster main_poster_;
  std::thread::id main_thread_;

  std::mutex timer_mu_;
  std::condition_variable timer_cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::pair<TimerId, Task>> timers_;
  TimerId next_timer_ = 1;
  bool timer_stop_ = false;
  std::thread timer_thread_;
};

}  // namespace vm
