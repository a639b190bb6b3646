#include "core/runtime.hpp"

#include <cstdio>
#include <exception>
#include <system_error>

namespace vm {
namespace {

// Idle threads of spawn_blocking kept for the next such task; the page's
// polls come back every 30 seconds, so a few are reused again and again.
constexpr std::size_t kBlockingIdleKept = 8;

// A task that throws is a programming error; it must not take the worker
// (and the process) down with it.
void run_guarded(const Runtime::Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "task failed\n");
  }
}

// Runs the first task of `queue` with `lock` let go, and takes the lock
// again; the task's captures are released before that.
void run_front(std::deque<Runtime::Task>& queue, std::unique_lock<std::mutex>& lock) {
  Runtime::Task task = std::move(queue.front());
  queue.pop_front();
  lock.unlock();
  run_guarded(task);
  task = nullptr;
  lock.lock();
}

// A thread leaving its loop hands itself over to be joined later (by the
// next spawn or at shutdown). Under the lock.
void retire(std::list<std::thread>& threads, std::list<std::thread>::iterator self, std::vector<std::thread>& ended,
            std::condition_variable& exit_cv) {
  ended.push_back(std::move(*self));
  threads.erase(self);
  exit_cv.notify_all();
}

}  // namespace

Runtime::Runtime(std::size_t max_workers, PoolShrink shrink)
    : max_workers_(max_workers == 0 ? 1 : max_workers), shrink_(shrink) {
  timer_thread_ = std::thread([this] { timer_loop(); });
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(timer_mu_);
    timer_stop_ = true;
    timers_.clear();
  }
  timer_cv_.notify_all();
  timer_thread_.join();

  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  blocking_cv_.notify_all();
  join_all();
}

void Runtime::join_all() {
  while (true) {
    std::vector<std::thread> ended;
    {
      std::unique_lock lock(mu_);
      // Every thread hands itself over as it ends; a task still running may
      // spawn more, which end once the queue is drained.
      worker_exit_cv_.wait(lock, [this] { return workers_.empty(); });
      blocking_exit_cv_.wait(lock, [this] { return blocking_threads_.empty(); });
      if (!workers_.empty()) continue;
      ended.swap(workers_ended_);
      for (auto& t : blocking_ended_) ended.push_back(std::move(t));
      blocking_ended_.clear();
    }
    if (ended.empty()) break;
    for (auto& t : ended) t.join();
  }
}

void Runtime::spawn(Task task) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mu_);
    ended.swap(workers_ended_);
    spawn_locked(std::move(task));
  }
  for (auto& t : ended) t.join();  // threads that already ended: returns at once
}

void Runtime::spawn_locked(Task task) {
  queue_.push_back(std::move(task));
  // Each idle worker takes one queued task; when there are more tasks than
  // idle workers, grow so that a task waiting on tasks it spawned still
  // gets them run. When no thread can be made, the task waits for a worker.
  if (queue_.size() > idle_ && live_workers_ < max_workers_) {
    // The new thread takes the lock first thing, so its slot is filled by then.
    auto slot = workers_.emplace(workers_.end());
    try {
      *slot = std::thread([this, slot] { worker_loop(slot); });
      ++live_workers_;
      return;
    } catch (const std::system_error&) {
      workers_.erase(slot);
    }
  }
  cv_.notify_one();
}

std::size_t Runtime::workers() const {
  std::lock_guard lock(mu_);
  return live_workers_;
}

bool Runtime::wait_for_workers_at_most(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return worker_exit_cv_.wait_for(lock, timeout, [&] { return live_workers_ <= n; });
}

void Runtime::spawn_blocking(Task task) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mu_);
    ended.swap(blocking_ended_);
    blocking_queue_.push_back(std::move(task));
    if (blocking_queue_.size() <= blocking_idle_) {
      blocking_cv_.notify_one();
    } else {
      // The new thread takes the lock first thing, so its slot is filled by then.
      auto slot = blocking_threads_.emplace(blocking_threads_.end());
      try {
        *slot = std::thread([this, slot] { blocking_loop(slot); });
      } catch (const std::system_error&) {
        blocking_threads_.erase(slot);
        Task queued = std::move(blocking_queue_.back());
        blocking_queue_.pop_back();
        spawn_locked(std::move(queued));
      }
    }
  }
  for (auto& t : ended) t.join();  // threads that already ended: returns at once
}

void Runtime::blocking_loop(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mu_);
  while (true) {
    while (!blocking_queue_.empty()) run_front(blocking_queue_, lock);
    if (stopping_ || blocking_idle_ >= kBlockingIdleKept) break;
    ++blocking_idle_;
    blocking_cv_.wait(lock, [this] { return stopping_ || !blocking_queue_.empty(); });
    --blocking_idle_;
  }
  retire(blocking_threads_, self, blocking_ended_, blocking_exit_cv_);
}

void Runtime::worker_loop(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mu_);
  const auto has_work = [this] { return stopping_ || !queue_.empty(); };
  while (true) {
    ++idle_;
    // Beyond the workers kept for the steady work, an idle one ends.
    bool woken = true;
    if (live_workers_ > shrink_.kept)
      woken = cv_.wait_for(lock, shrink_.idle_end, has_work);
    else
      cv_.wait(lock, has_work);
    --idle_;
    if (queue_.empty()) {
      if (stopping_ || (!woken && live_workers_ > shrink_.kept)) break;
      continue;
    }
    run_front(queue_, lock);
  }
  --live_workers_;
  retire(workers_, self, workers_ended_, worker_exit_cv_);
}

void Runtime::set_main_poster(MainPoster poster, std::thread::id main_thread) {
  std::lock_guard lock(mu_);
  main_poster_ = std::move(poster);
  main_thread_ = main_thread;
}

bool Runtime::on_main_thread() const {
  std::lock_guard lock(mu_);
  return main_poster_ && std::this_thread::get_id() == main_thread_;
}

bool Runtime::has_main_poster() const {
  std::lock_guard lock(mu_);
  return static_cast<bool>(main_poster_);
}

void Runtime::post_to_main(Task task) {
  MainPoster poster;
  {
    std::lock_guard lock(mu_);
    poster = main_poster_;
  }
  if (poster) poster(std::move(task));
  else run_guarded(task);
}

Runtime::TimerId Runtime::call_after(std::chrono::milliseconds delay, Task task) {
  auto due = std::chrono::steady_clock::now() + delay;
  TimerId id;
  {
    std::lock_guard lock(timer_mu_);
    id = next_timer_++;
    if (timer_stop_) return id;
    timers_.emplace(due, std::make_pair(id, std::move(task)));
  }
  timer_cv_.notify_all();
  return id;
}

void Runtime::cancel(TimerId id) {
  std::lock_guard lock(timer_mu_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.first == id) {
      timers_.erase(it);
      return;
    }
  }
}

void Runtime::timer_loop() {
  std::unique_lock lock(timer_mu_);
  while (!timer_stop_) {
    if (timers_.empty()) {
      timer_cv_.wait(lock);
      continue;
    }
    auto first = timers_.begin();
    if (first->first > std::chrono::steady_clock::now()) {
      // A copy: wait_until reads its time point again after waking, and by
      // then cancel() or the destructor may have erased the entry holding it.
      const auto due = first->first;
      timer_cv_.wait_until(lock, due);
      continue;  // re-check: a timer may have been added, cancelled or stopped
    }
    Task task = std::move(first->second.second);
    timers_.erase(first);
    lock.unlock();
    spawn(std::move(task));
    lock.lock();
  }
}

}  // namespace vm
