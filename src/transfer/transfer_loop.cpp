#include "transfer/transfer_loop.hpp"

#include <algorithm>
#include <utility>

namespace vm::transfer {

Result<std::unique_ptr<TransferLoop>> TransferLoop::start(long max_connects) {
  CURLM* multi = curl_multi_init();
  if (!multi) return fail_text("could not create the transfer loop");
  // Idle connections kept for the next request (the client's pool).
  if (curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, max_connects) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return fail_text("could not configure the transfer loop");
  }
  std::unique_ptr<TransferLoop> loop(new TransferLoop(multi));
  loop->thread_ = std::thread([l = loop.get()] { l->run(); });
  return loop;
}

TransferLoop::~TransferLoop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  curl_multi_wakeup(multi_);  // whether it polls or not
  if (thread_.joinable()) thread_.join();
  curl_multi_cleanup(multi_);
}

void TransferLoop::post(Command command) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    commands_.push_back(command);
    // A loop that is not waiting takes the command on its next pass anyway.
    wake = std::exchange(polling_, false);
  }
  if (wake) curl_multi_wakeup(multi_);
}

void TransferLoop::add(LoopJob& job, CURL* easy) {
  job.easy_ = easy;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = next_id_++;
  }
  job.id_ = id;
  post(Command{Op::Add, &job, id});
}

void TransferLoop::resume(LoopJob& job) { post(Command{Op::Resume, nullptr, job.id_}); }

void TransferLoop::abort(LoopJob& job) { post(Command{Op::Abort, nullptr, job.id_}); }

void TransferLoop::note(LoopJob& job) {
  if (job.noted_) return;
  job.noted_ = true;
  noted_.push_back(&job);
}

void TransferLoop::end(LoopJob* job, CURLcode rc) {
  curl_multi_remove_handle(multi_, job->easy_);
  live_.erase(job->id_);
  if (job->noted_) std::erase(noted_, job);
  job->on_end(rc);  // the job may be gone once this returns
}

void TransferLoop::run() {
  std::vector<Command> commands;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stop_) break;
      commands.swap(commands_);
    }
    for (const Command& c : commands) {
      if (c.op == Op::Add) {
        curl_easy_setopt(c.job->easy_, CURLOPT_PRIVATE, static_cast<void*>(c.job));
        if (curl_multi_add_handle(multi_, c.job->easy_) != CURLM_OK) {
          c.job->on_end(CURLE_OUT_OF_MEMORY);
          continue;
        }
        live_.emplace(c.id, c.job);
        continue;
      }
      auto it = live_.find(c.id);
      if (it == live_.end()) continue;  // ended meanwhile
      if (c.op == Op::Resume)
        curl_easy_pause(it->second->easy_, CURLPAUSE_CONT);
      else
        end(it->second, CURLE_ABORTED_BY_CALLBACK);
    }
    commands.clear();

    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      void* job = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &job);
      end(static_cast<LoopJob*>(job), msg->data.result);
    }
    for (LoopJob* job : noted_) {
      job->noted_ = false;
      job->on_pass_end();
    }
    noted_.clear();
    {
      std::lock_guard lock(mu_);
      if (stop_ || !commands_.empty()) continue;
      polling_ = true;
    }
    // libcurl's own timers shorten the wait; a command ends it at once.
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    std::lock_guard lock(mu_);
    polling_ = false;
  }
  // A client is dropped only when no request of its runs; whatever is left is ended.
  while (!live_.empty()) end(live_.begin()->second, CURLE_ABORTED_BY_CALLBACK);
}

}  // namespace vm::transfer
