#pragma once
// The asynchronous run-time: a worker pool for command tasks, the heartbeat,
// downloads and the follower; a hand-off to the GTK main thread; delayed calls.
//
// The pool grows when every worker is busy (up to a cap), so a task that waits
// for tasks it spawned (a sync waiting for its downloads) never starves them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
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

class Runtime final : public Timers {
 public:
  using Task = Timers::Task;
  using MainPoster = std::function<void(Task)>;
  using TimerId = Timers::TimerId;

  explicit Runtime(std::size_t max_workers = 256);
  ~Runtime();  // stops timers, drains queued tasks, joins workers
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread; never blocks the caller.
  void spawn(Task task);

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

  // Calls `task` on a worker after `delay`; cancel() before it fires drops it.
  TimerId call_after(std::chrono::milliseconds delay, Task task) override;
  void cancel(TimerId id) override;

 private:
  bool has_main_poster() const;
  void worker_loop();
  void timer_loop();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  std::size_t max_workers_;
  bool stopping_ = false;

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
