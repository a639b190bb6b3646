#pragma once
// One libcurl multi handle driven by one thread: every transfer of a client
// runs on it, so all its sockets wait in one poll and its connections sit in
// one cache that only this thread touches. The threads that asked for the
// transfers wait for them and do the costly work with what arrives (hashing,
// writing) themselves; what a transfer's callbacks do on this thread must be
// short and must never wait.
#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"

namespace vm::transfer {

class TransferLoop;

// One transfer on the loop. Its owner keeps it alive from add() until
// on_end() has been called, and does nothing with the easy handle meanwhile.
class LoopJob {
 public:
  virtual ~LoopJob() = default;

 protected:
  friend class TransferLoop;
  // Loop thread: the transfer ended with `rc` and is out of the multi handle;
  // the loop never touches the job again.
  virtual void on_end(CURLcode rc) = 0;
  // Loop thread, at the end of a pass in which note() named the job.
  virtual void on_pass_end() = 0;

 private:
  CURL* easy_ = nullptr;
  std::uint64_t id_ = 0;
  bool noted_ = false;
};

class TransferLoop {
 public:
  static Result<std::unique_ptr<TransferLoop>> start(long max_connects);
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // Any thread: runs `easy` on the loop; the job hears of its end.
  void add(LoopJob& job, CURL* easy);
  // Any thread: continues a transfer whose write callback paused it. A job
  // that has ended is passed over.
  void resume(LoopJob& job);
  // Any thread: ends the transfer with CURLE_ABORTED_BY_CALLBACK unless it
  // has ended already.
  void abort(LoopJob& job);

  // Loop thread, from a callback of the job's transfer: on_pass_end() follows
  // once the pass is over, so several pieces wake the owner once.
  void note(LoopJob& job);

  // Loop thread, from a write callback that paused its transfer.
  void count_pause() { pauses_.fetch_add(1, std::memory_order_relaxed); }
  // How often a transfer was paused because its owner had not caught up.
  std::uint64_t pauses() const { return pauses_.load(std::memory_order_relaxed); }

 private:
  explicit TransferLoop(CURLM* multi) : multi_(multi) {}
  enum class Op { Add, Resume, Abort };
  struct Command {
    Op op;
    LoopJob* job;  // Add only
    std::uint64_t id;
  };
  void post(Command command);
  void run();
  void end(LoopJob* job, CURLcode rc);

  CURLM* multi_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Command> commands_;
  std::uint64_t next_id_ = 1;
  bool stop_ = false;
  bool polling_ = false;  // the loop waits in curl_multi_poll (or is about to)
  std::atomic<std::uint64_t> pauses_{0};
  // Loop thread only.
  std::unordered_map<std::uint64_t, LoopJob*> live_;
  std::vector<LoopJob*> noted_;
};

}  // namespace vm::transfer
