/*
 * Fetches one file in up to spec.attempts tries, with a new Attempt for each. Attempt::run streams
 * the body into its sink, and the transfer calls back into on_chunk and on_tick, which end it by
 * returning a CheckFailure. Bytes are added to a counter shared with other downloads while they
 * arrive, so a failed try has to give its share back. The loop in download_verified_file does
 * that, removes the partial file, reports the failure and waits before the next try.
 */
#include "transfer/file_download.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/private_files.hpp"
#include "transfer/part_file.hpp"

namespace vm::transfer {
namespace {

// How one attempt ended short. When cancelled is set the text stays empty, and the caller reports
// neither a failure nor a retry.
struct AttemptFailure {
  std::string text;
  AttemptFailureKind kind = AttemptFailureKind::Other;
  bool cancelled = false;
};

AttemptFailure other(std::string text) { return {std::move(text), AttemptFailureKind::Other, false}; }

// Rounds down, so 12.9 s counts as 12; a negative span counts as 0 instead of wrapping to a huge
// unsigned value.
std::uint64_t whole_seconds(std::chrono::steady_clock::duration d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Bytes per second, truncated; 0 for nonsense, the largest value when huge.
std::uint64_t rate_of(std::uint64_t bytes, std::chrono::steady_clock::duration d) {
  // A zero span needs no check of its own: 0 bytes over 0 s gives NaN, answered as 0, and more
  // bytes give infinity, answered as the largest value.
  double secs = std::chrono::duration<double>(d).count();
  double rate = static_cast<double>(bytes) / secs;
  if (std::isnan(rate) || rate <= 0) return 0;
  // As a double this constant is 2^64, the first value too large for the cast below, which would
  // be undefined from there on.
  if (rate >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rate);
}

// Takes an attempt's bytes back out of the shared counter, never below zero.
std::uint64_t take_back(std::atomic<std::uint64_t>& counter, std::uint64_t amount) {
  std::uint64_t cur = counter.load();
  std::uint64_t next = 0;
  // A failed exchange reloads cur with the value another download just stored, so next is worked
  // out again from it and no update is lost.
  do {
    next = cur > amount ? cur - amount : 0;
  } while (!counter.compare_exchange_weak(cur, next));
  return next;
}

// The target's folder, made when missing. Most files of a pack share their
// folders with others, so one look at the folder itself usually does.
std::error_code ensure_folder(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return create_private_folders(dir);
}

// One try at the file, good for a single run(): the sink, the byte counts and the timers all start
// fresh with the object. It keeps references to what the caller passed in, so those must outlive
// it.
class Attempt {
 public:
  Attempt(const FileDownloadEnv& env, const FileDownloadSpec& spec, const FileDownloadTexts& texts,
          std::atomic<std::uint64_t>& counter, FileDownloadEvents& events, const CancelFlag* cancel,
          const fs::path& temp)
      : env_(env),
        spec_(spec),
        texts_(texts),
        counter_(counter),
        events_(events),
        cancel_(cancel),
        sink_(spec.target, temp, spec.size, spec.sha256) {}

  std::optional<AttemptFailure> run() {
    const auto& path = spec_.path;
    if (auto ec = ensure_folder(spec_.target.parent_path()))
      return other(fmt::format(fmt::runtime(texts_.create_dirs), ec.message()));

    HttpRequest request;
    request.url = spec_.url;
    request.file_download = true;  // checked by size and hash on arrival
    if (spec_.wants_token) {
      // Loaded anew for each attempt. A load error ends the attempt before any request is made,
      // even for an address that would not have been given the token.
      auto token = env_.load_access_token ? env_.load_access_token() : Result<std::string>(fail_text("no token store"));
      if (!token) return other(token.error());
      // The token goes only to the service's own origins, never to a third party.
      if (env_.may_carry_token && env_.may_carry_token(request.url)) request.bearer = *token;
    }

    TransferChecks checks;
    checks.on_start = [this] {
      auto now = env_.clock->steady_now();
      transfer_start_ = window_start_ = last_data_ = now;
      window_bytes_ = 0;
    };
    checks.on_chunk = [this](std::uint64_t len) { return on_chunk(len); };
    checks.on_tick = [this](bool head_seen) { return on_tick(head_seen); };
    TransferEnd end = stream_into(*env_.http, request, sink_, cancel_, checks);
    auto sink_text = [&](const SinkError& e) { return sink_error_text(e, path, spec_.size, spec_.sha256); };
    switch (end.kind) {
      case TransferEnd::Kind::Received: break;
      case TransferEnd::Kind::Cancelled: return AttemptFailure{{}, AttemptFailureKind::Other, true};
      case TransferEnd::Kind::HttpStatus: return other(fmt::format("HTTP {} for {}", end.status, path));
      case TransferEnd::Kind::Sink: return other(sink_text(*end.sink));
      case TransferEnd::Kind::Check: return AttemptFailure{std::move(end.check.text), end.check.kind, false};
      case TransferEnd::Kind::Transport: return other(fmt::format("Download error for {}: {}", path, end.detail));
      case TransferEnd::Kind::NoAnswer: return other(fmt::format(fmt::runtime(texts_.no_answer), path));
      case TransferEnd::Kind::Stream: return other(fmt::format("Stream error for {}: {}", path, end.detail));
    }
    // finish() has to pass before commit() puts the file at its target. The executable question is
    // asked in between, because it needs the first bytes of the body and its answer goes into the
    // commit.
    if (auto e = sink_.finish()) return other(sink_text(*e));
    const bool executable = spec_.executable && spec_.executable(sink_.head());
    if (auto e = sink_.commit(executable)) return other(sink_text(*e));
    return std::nullopt;
  }

  std::uint64_t counted() const { return counted_; }

 private:
  std::optional<CheckFailure> on_chunk(std::uint64_t len) {
    auto now = env_.clock->steady_now();
    last_data_ = now;
    const std::uint64_t received = sink_.received();
    // fetch_add returns the value before the addition, so adding len gives the total as of this
    // chunk even while other downloads count in parallel.
    const std::uint64_t counter = counter_.fetch_add(len) + len;
    counted_ = saturating_add(counted_, len);
    // Measured from the last report, not from fixed multiples. With chunks of 100,000 bytes the
    // first step is reported at 300,000, and the next one at 600,000, the first total at least
    // 262,144 further on.
    const bool step = received - mark_ >= kProgressStep;
    if (step || received == spec_.size) {
      mark_ = received;
      events_.on_progress(counter, step);
    }
    // Every attempt, the last one included: a trickle never holds a run for ever.
    const auto& limits = env_.limits;
    // Small files are judged by their deadline alone; the windowed rate check below is for the
    // larger ones.
    if (spec_.size < limits.slow_check_min_size) return past_deadline(now);
    auto since_start = whole_seconds(now - transfer_start_);
    auto window_secs = whole_seconds(now - window_start_);
    // With the default limits the first check comes at 20 s and covers everything since the start;
    // later ones cover at least 12 s each. A window of 1,500,000 bytes in 12 s is 125,000 B/s,
    // below the minimum of 131,072, and fails the attempt.
    if (since_start >= static_cast<std::uint64_t>(limits.slow_check_after.count()) &&
        window_secs >= static_cast<std::uint64_t>(limits.slow_check_window.count())) {
      std::uint64_t bytes = received > window_bytes_ ? received - window_bytes_ : 0;
      std::uint64_t rate = rate_of(bytes, now - window_start_);
      if (rate < limits.min_rate) return slow(rate, window_secs);
      window_start_ = now;
      window_bytes_ = received;
    }
    return std::nullopt;
  }

  // A small file still short at its deadline, judged over the whole body.
  std::optional<CheckFailure> past_deadline(std::chrono::steady_clock::time_point now) {
    // on_tick calls this for files of any size, so large ones are let through here. A body that
    // has reached its size is never late, however long it took.
    if (spec_.size >= env_.limits.slow_check_min_size || sink_.received() >= spec_.size) return std::nullopt;
    if (now - transfer_start_ < small_file_deadline(env_.limits, spec_.size)) return std::nullopt;
    return slow(rate_of(sink_.received(), now - transfer_start_), whole_seconds(now - transfer_start_));
  }

  CheckFailure slow(std::uint64_t rate, std::uint64_t secs) const {
    return CheckFailure{fmt::format("Slow download for {}: {} B/s for {}s", spec_.path, rate, secs),
                        AttemptFailureKind::Slow};
  }

  // The stall timer (no chunk for the stall time-out once the head is in)
  // and the deadline of a small file that trickles.
  std::optional<CheckFailure> on_tick(bool head_seen) {
    // Until the head is in there is no body to time, and last_data_ may still hold its initial
    // value.
    if (!head_seen) return std::nullopt;
    const auto now = env_.clock->steady_now();
    if (now - last_data_ >= env_.limits.stall_timeout)
      return CheckFailure{
          fmt::format("Stalled download for {}: no data for {}s", spec_.path, env_.limits.stall_timeout.count()),
          AttemptFailureKind::Stalled};
    return past_deadline(now);
  }

  const FileDownloadEnv& env_;
  const FileDownloadSpec& spec_;
  const FileDownloadTexts& texts_;
  std::atomic<std::uint64_t>& counter_;
  FileDownloadEvents& events_;
  const CancelFlag* cancel_;

  VerifiedFileSink sink_;
  // What this attempt added to the shared counter, and so what the caller takes back if it fails.
  std::uint64_t counted_ = 0;
  // The received size at the last progress report.
  std::uint64_t mark_ = 0;
  std::chrono::steady_clock::time_point transfer_start_{}, window_start_{}, last_data_{};
  std::uint64_t window_bytes_ = 0;
};

}  // namespace

std::chrono::seconds small_file_deadline(const DownloadLimits& limits, std::uint64_t size) {
  // A minimum rate of 0 would divide by zero below, so it counts as 1 byte per second.
  const std::uint64_t rate = limits.min_rate > 0 ? limits.min_rate : 1;
  // Rounded up: 1,000,000 bytes at 131,072 B/s take 7.6 s and give 8, which the longer first wait
  // of 20 s then replaces. At a minimum of 10,000 B/s the result would be 100 s.
  const auto at_min_rate = std::chrono::seconds(static_cast<std::int64_t>((size + rate - 1) / rate));
  return std::max(limits.slow_check_after, at_min_rate);
}

std::optional<FileDownloadFailure> download_verified_file(const FileDownloadEnv& env, const FileDownloadSpec& spec,
                                                          const FileDownloadTexts& texts,
                                                          std::atomic<std::uint64_t>& bytes_counter,
                                                          FileDownloadEvents& events, const CancelFlag* cancel) {
  const FileDownloadFailure cancelled{{}, true};
  const fs::path& temp = spec.temp;
  std::string last_failure;
  for (int n = 1; n <= spec.attempts; ++n) {
    if (is_cancelled(cancel)) return cancelled;
    events.on_attempt();
    // A leftover ".part" file is replaced when the body's file is created.
    Attempt attempt(env, spec, texts, bytes_counter, events, cancel, temp);
    auto failure = attempt.run();
    if (!failure) {
      events.on_done();
      return std::nullopt;
    }
    // However an attempt ends short, its ".part" file goes with it: a
    // partial file left on a full disk would keep the disk full.
    remove_quietly(temp);
    const std::uint64_t counted = spec.take_back ? attempt.counted() : 0;
    // The counter is shared, so the value reported may include bytes of other downloads.
    const std::uint64_t counter = counted > 0 ? take_back(bytes_counter, counted) : bytes_counter.load();
    // Checked only after the clean-up and the take-back, so a cancelled attempt leaves neither its
    // partial file nor, with take_back set, its bytes in the total.
    if (failure->cancelled) return cancelled;
    events.on_failed_attempt(counted, counter);
    last_failure = std::move(failure->text);
    if (n < spec.attempts) {
      events.on_retry(failure->kind);
      // The wait grows with the attempt number: 500 ms after the first failure, 1,000 ms after the
      // second. None follows the last attempt.
      if (env.waiter->wait(kRetryDelayStep * n, cancel)) return cancelled;
    }
  }
  events.on_given_up();
  return FileDownloadFailure{std::move(last_failure), false};
}

}  // namespace vm::transfer
