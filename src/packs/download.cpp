#include "packs/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "packs/install_layout.hpp"
#include "packs/part_file.hpp"

namespace vm::packs {
namespace {

// The ".part" file: chunks are gathered into one buffer and written when it
// fills, so the result of the last write (flush) and of close are checked.
class BufferedPartFile {
 public:
  Status open(const fs::path& path) {
    VM_TRY(file_.open(path));
    buf_.clear();
    buf_.reserve(kBufferSize);
    return {};
  }
  Status write(std::string_view data) {
    if (buf_.size() + data.size() > kBufferSize) VM_TRY(flush());
    if (data.size() >= kBufferSize) return file_.write_all(data);
    buf_.insert(buf_.end(), data.begin(), data.end());
    return {};
  }
  Status flush() {
    Status st = file_.write_all(std::string_view(buf_.data(), buf_.size()));
    buf_.clear();
    return st;
  }
  Status close() { return file_.close(); }
  void close_quietly() { file_.close_quietly(); }

 private:
  static constexpr std::size_t kBufferSize = 256 * 1024;

  PartFile file_;
  std::vector<char> buf_;
};

struct AttemptFailure {
  std::string text;
  AttemptFailureKind kind = AttemptFailureKind::Other;
  bool cancelled = false;
};

AttemptFailure other(std::string text) { return {std::move(text), AttemptFailureKind::Other, false}; }
AttemptFailure cancelled_failure() { return {kDownloadCancelled, AttemptFailureKind::Other, true}; }

const char* retry_status(AttemptFailureKind kind) {
  switch (kind) {
    case AttemptFailureKind::Stalled:
      return "retrying_stalled";
    case AttemptFailureKind::Slow:
      return "retrying_slow";
    case AttemptFailureKind::Other:
      break;
  }
  return "retrying";
}

void remove_quietly(const fs::path& file) { ::unlink(file.c_str()); }

bool is_cancelled(const CancelFlag* cancel) { return cancel && cancel->cancelled(); }

std::uint64_t whole_seconds(std::chrono::steady_clock::duration d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Bytes per second, truncated; 0 for nonsense, the largest value when huge.
std::uint64_t rate_of(std::uint64_t bytes, std::chrono::steady_clock::duration d) {
  double secs = std::chrono::duration<double>(d).count();
  double rate = static_cast<double>(bytes) / secs;
  if (std::isnan(rate) || rate <= 0) return 0;
  if (rate >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rate);
}

class Attempt {
 public:
  Attempt(const DownloadEnv& env, const DownloadJob& job, DownloadCounters& counters, const CancelFlag* cancel,
          int number, const fs::path& target, const fs::path& temp)
      : env_(env), job_(job), counters_(counters), cancel_(cancel), number_(number), target_(target), temp_(temp) {}

  std::optional<AttemptFailure> run() {
    const auto& path = job_.file.path;
    std::error_code ec;
    fs::create_directories(target_.parent_path(), ec);
    if (ec) return other(fmt::format("Failed to create dirs: {}", ec.message()));
    remove_quietly(temp_);

    service::HttpRequest request;
    request.url = job_.file.download_url;
    if (job_.file.admin_optional || job_.file.requires_auth) {
      auto token = env_.load_access_token ? env_.load_access_token() : Result<std::string>(fail_text("no token store"));
      if (!token) return other(token.error());
      // The token goes only to the service's own origins, never to a third party.
      if (env_.may_carry_token && env_.may_carry_token(request.url)) request.bearer = *token;
    }

    service::StreamCallbacks callbacks;
    callbacks.on_head = [this](const service::HttpHead& head) { return on_head(head); };
    callbacks.on_chunk = [this](std::string_view chunk) { return on_chunk(chunk); };
    callbacks.on_progress = [this](const service::TransferProgress&) { return on_tick(); };
    auto outcome = env_.http->stream(request, callbacks);
    if (failure_) return finish_failed();
    if (!outcome) return finish_failed(other(fmt::format("Download error for {}: {}", path, outcome.error())));
    if (!head_seen_) return finish_failed(other(fmt::format("Download error for {}: no answer", path)));
    if (!outcome->body)
      return finish_failed(other(fmt::format("Stream error for {}: {}", path, outcome->body.error())));

    if (auto st = file_.flush(); !st)
      return finish_failed(other(fmt::format("Flush error for {}: {}", path, st.error())));
    if (auto st = file_.close(); !st)
      return finish_failed(other(fmt::format("Close temp file error for {}: {}", path, st.error())));
    if (received_ != job_.file.size) {
      remove_quietly(temp_);
      return finish_failed(
          other(fmt::format("Size mismatch for {}: expected {}, got {}", path, job_.file.size, received_)));
    }
    std::string digest = hash_.final_hex();
    if (digest != job_.file.sha256) {
      remove_quietly(temp_);
      return finish_failed(
          other(fmt::format("SHA-256 mismatch for {}: expected {}, got {}", path, job_.file.sha256, digest)));
    }
    // Only a file or a link is ever replaced; rename swaps it atomically.
    auto st = fs::symlink_status(target_, ec);
    if (!ec && st.type() == fs::file_type::directory)
      return finish_failed(other(fmt::format("Replace file error for {}: {}", path, os_error(EISDIR))));
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
      return finish_failed(other(fmt::format("Commit file error for {}: {}", path, os_error(errno))));
    return std::nullopt;
  }

  std::uint64_t counted() const { return counted_; }

 private:
  bool on_head(const service::HttpHead& head) {
    if (is_cancelled(cancel_)) return set_failure(cancelled_failure());
    head_seen_ = true;
    if (head.status < 200 || head.status > 299)
      return set_failure(other(fmt::format("HTTP {} for {}", head.status, job_.file.path)));
    if (auto st = file_.open(temp_); !st)
      return set_failure(other(fmt::format("Create temp file error: {}", st.error())));
    auto now = env_.clock->steady_now();
    transfer_start_ = window_start_ = last_data_ = now;
    window_bytes_ = 0;
    return true;
  }

  bool on_chunk(std::string_view chunk) {
    if (is_cancelled(cancel_)) return set_failure(cancelled_failure());
    const auto& path = job_.file.path;
    auto now = env_.clock->steady_now();
    last_data_ = now;
    if (chunk.empty()) return true;
    std::uint64_t len = chunk.size();
    if (received_ > std::numeric_limits<std::uint64_t>::max() - len)
      return set_failure(other(fmt::format("Downloaded size overflow for {}", path)));
    received_ += len;
    if (received_ > job_.file.size) {
      (void)file_.flush();
      file_.close_quietly();
      remove_quietly(temp_);
      return set_failure(other(fmt::format("Downloaded too many bytes for {}: expected {}, got at least {}", path,
                                           job_.file.size, received_)));
    }
    hash_.update(chunk);
    if (auto st = file_.write(chunk); !st)
      return set_failure(other(fmt::format("Write error for {}: {}", path, st.error())));
    std::uint64_t now_done = counters_.bytes_done.fetch_add(len) + len;
    counted_ = counted_ > std::numeric_limits<std::uint64_t>::max() - len ? std::numeric_limits<std::uint64_t>::max()
                                                                          : counted_ + len;
    if (received_ - mark_ >= kProgressStep || received_ == job_.file.size) {
      mark_ = received_;
      emit_download_progress(*env_.app, DownloadProgress{counters_.files_done.load(), job_.total_files, path,
                                                         byte_percent(now_done, job_.total_bytes),
                                                         std::min(now_done, job_.total_bytes), job_.total_bytes});
    }
    if (number_ < kMaxDownloadAttempts && job_.file.size >= kSlowCheckMinSize) {
      auto since_start = whole_seconds(now - transfer_start_);
      auto window_secs = whole_seconds(now - window_start_);
      if (since_start >= static_cast<std::uint64_t>(kSlowCheckAfter.count()) &&
          window_secs >= static_cast<std::uint64_t>(kSlowCheckWindow.count())) {
        std::uint64_t bytes = received_ > window_bytes_ ? received_ - window_bytes_ : 0;
        std::uint64_t rate = rate_of(bytes, now - window_start_);
        if (rate < kMinDownloadRate) {
          return set_failure({fmt::format("Slow download for {}: {} B/s for {}s", path, rate, window_secs),
                              AttemptFailureKind::Slow, false});
        }
        window_start_ = now;
        window_bytes_ = received_;
      }
    }
    return true;
  }

  // Called at least once a second while the transfer runs: the stall timer.
  bool on_tick() {
    if (is_cancelled(cancel_)) return set_failure(cancelled_failure());
    if (!head_seen_ || failure_) return true;
    if (env_.clock->steady_now() - last_data_ >= kStallTimeout) {
      return set_failure(
          {fmt::format("Stalled download for {}: no data for {}s", job_.file.path, kStallTimeout.count()),
           AttemptFailureKind::Stalled, false});
    }
    return true;
  }

  bool set_failure(AttemptFailure f) {
    if (!failure_) failure_ = std::move(f);
    return false;
  }

  std::optional<AttemptFailure> finish_failed(std::optional<AttemptFailure> f = std::nullopt) {
    file_.close_quietly();
    if (f && !failure_) failure_ = std::move(f);
    return failure_;
  }

  const DownloadEnv& env_;
  const DownloadJob& job_;
  DownloadCounters& counters_;
  const CancelFlag* cancel_;
  int number_;
  const fs::path& target_;
  const fs::path& temp_;

  BufferedPartFile file_;
  Sha256 hash_;
  bool head_seen_ = false;
  std::optional<AttemptFailure> failure_;
  std::uint64_t received_ = 0;
  std::uint64_t counted_ = 0;
  std::uint64_t mark_ = 0;
  std::chrono::steady_clock::time_point transfer_start_{}, window_start_{}, last_data_{};
  std::uint64_t window_bytes_ = 0;
};

// Takes an attempt's bytes back out of the shared counter, never below zero.
std::uint64_t take_back(std::atomic<std::uint64_t>& counter, std::uint64_t amount) {
  std::uint64_t cur = counter.load();
  std::uint64_t next = 0;
  do {
    next = cur > amount ? cur - amount : 0;
  } while (!counter.compare_exchange_weak(cur, next));
  return next;
}

}  // namespace

Result<service::StreamOutcome> ClientStreamer::stream(const service::HttpRequest& request,
                                                      const service::StreamCallbacks& callbacks) {
  auto client = client_();
  if (!client) return std::move(client).take_error();
  return (*client)->stream(request, callbacks);
}

float byte_percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 100.0f;
  float p = static_cast<float>(done) / static_cast<float>(total) * 100.0f;
  return p > 100.0f ? 100.0f : p;
}

void write_percent_field(Json& object, float percent) {
  if (!std::isfinite(percent)) {
    object["percent"] = nullptr;
    return;
  }
  // The double nearest to the float's shortest text prints as that text.
  std::string shortest = fmt::format("{}", percent);
  object["percent"] = std::strtod(shortest.c_str(), nullptr);
}

Json download_progress_json(const DownloadProgress& p) {
  Json out = Json::object();
  out["current"] = p.current;
  out["total"] = p.total;
  out["file"] = p.file;
  write_percent_field(out, p.percent);
  out["downloaded_bytes"] = p.downloaded_bytes;
  out["total_bytes"] = p.total_bytes;
  return out;
}

void emit_download_progress(AppHandle& app, const DownloadProgress& progress) {
  app.emit("download:progress", download_progress_json(progress));
}

void emit_download_file_status(AppHandle& app, std::string_view path, std::string_view status) {
  Json out = Json::object();
  out["path"] = path;
  out["status"] = status;
  app.emit("download:file", out);
}

Status download_pack_file(const DownloadEnv& env, const DownloadJob& job, DownloadCounters& counters,
                          const CancelFlag* cancel) {
  auto target = resolve_manifest_path(job.base, job.file.path);
  if (!target) return std::move(target).take_error();
  const fs::path temp = temp_download_path(*target);
  const auto& path = job.file.path;
  AppHandle& app = *env.app;

  std::string last_failure;
  for (int n = 1; n <= kMaxDownloadAttempts; ++n) {
    if (is_cancelled(cancel)) return fail_text(kDownloadCancelled);
    emit_download_file_status(app, path, "downloading");
    Attempt attempt(env, job, counters, cancel, n, *target, temp);
    auto failure = attempt.run();
    if (!failure) {
      emit_download_file_status(app, path, "done");
      std::uint64_t files = counters.files_done.fetch_add(1) + 1;
      std::uint64_t bytes = counters.bytes_done.load();
      emit_download_progress(app, DownloadProgress{files, job.total_files, path, byte_percent(bytes, job.total_bytes),
                                                   bytes, job.total_bytes});
      return {};
    }
    std::uint64_t reduced = attempt.counted() > 0 ? take_back(counters.bytes_done, attempt.counted()) : 0;
    remove_quietly(temp);
    if (failure->cancelled) return fail_text(kDownloadCancelled);
    if (attempt.counted() > 0) {
      emit_download_progress(app, DownloadProgress{counters.files_done.load(), job.total_files, path,
                                                   byte_percent(reduced, job.total_bytes),
                                                   std::min(reduced, job.total_bytes), job.total_bytes});
    }
    last_failure = std::move(failure->text);
    if (n < kMaxDownloadAttempts) {
      emit_download_file_status(app, path, retry_status(failure->kind));
      env.sleeper->sleep_for(kRetryDelayStep * n);
    }
  }
  emit_download_file_status(app, path, "error");
  return fail("Download failed for {} after {} attempts: {}", path, kMaxDownloadAttempts, last_failure);
}

}  // namespace vm::packs
