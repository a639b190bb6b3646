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

#include "core/private_files.hpp"
#include "packs/install_layout.hpp"
#include "packs/part_file.hpp"

namespace vm::packs {
namespace {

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
      : env_(env),
        job_(job),
        counters_(counters),
        cancel_(cancel),
        number_(number),
        target_(target),
        sink_(target, temp, job.file.size, job.file.sha256) {
    (void)temp;
  }

  std::optional<AttemptFailure> run() {
    const auto& path = job_.file.path;
    std::error_code ec;
    ec = create_private_folders(target_.parent_path());
    if (ec) return other(fmt::format("Failed to create dirs: {}", ec.message()));

    service::HttpRequest request;
    request.url = job_.file.download_url;
    request.file_download = true;  // checked by size and hash on arrival
    if (job_.file.admin_optional || job_.file.requires_auth) {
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
    switch (end.kind) {
      case TransferEnd::Kind::Received: break;
      case TransferEnd::Kind::Cancelled: return cancelled_failure();
      case TransferEnd::Kind::HttpStatus: return other(fmt::format("HTTP {} for {}", end.status, path));
      case TransferEnd::Kind::Sink: return other(sink_error_text(*end.sink, path, job_.file.size, job_.file.sha256));
      case TransferEnd::Kind::Check: return AttemptFailure{std::move(end.check.text), end.check.kind, false};
      case TransferEnd::Kind::Transport: return other(fmt::format("Download error for {}: {}", path, end.detail));
      case TransferEnd::Kind::NoAnswer: return other(fmt::format("Download error for {}: no answer", path));
      case TransferEnd::Kind::Stream: return other(fmt::format("Stream error for {}: {}", path, end.detail));
    }
    if (auto e = sink_.finish()) return other(sink_error_text(*e, path, job_.file.size, job_.file.sha256));
    if (auto e = sink_.commit()) return other(sink_error_text(*e, path, job_.file.size, job_.file.sha256));
    return std::nullopt;
  }

  std::uint64_t counted() const { return counted_; }
  std::optional<DownloadProgress>& held() { return held_; }

 private:
  std::optional<CheckFailure> on_chunk(std::uint64_t len) {
    const auto& path = job_.file.path;
    auto now = env_.clock->steady_now();
    last_data_ = now;
    const std::uint64_t received = sink_.received();
    std::uint64_t now_done = counters_.bytes_done.fetch_add(len) + len;
    counted_ = saturating_add(counted_, len);
    const bool step = received - mark_ >= kProgressStep;
    if (step || received == job_.file.size) {
      mark_ = received;
      DownloadProgress progress{counters_.files_done.load(), job_.total_files, path,
                                byte_percent(now_done, job_.total_bytes), std::min(now_done, job_.total_bytes),
                                job_.total_bytes};
      // The event of the body's last bytes is held back: the finished file's
      // event follows at once with the same bytes. Only an attempt that fails
      // after it still sends it, before its bytes are taken back.
      if (step)
        emit_download_progress(*env_.app, progress);
      else
        held_ = std::move(progress);
    }
    if (number_ < kMaxDownloadAttempts && job_.file.size >= kSlowCheckMinSize) {
      auto since_start = whole_seconds(now - transfer_start_);
      auto window_secs = whole_seconds(now - window_start_);
      if (since_start >= static_cast<std::uint64_t>(kSlowCheckAfter.count()) &&
          window_secs >= static_cast<std::uint64_t>(kSlowCheckWindow.count())) {
        std::uint64_t bytes = received > window_bytes_ ? received - window_bytes_ : 0;
        std::uint64_t rate = rate_of(bytes, now - window_start_);
        if (rate < kMinDownloadRate)
          return CheckFailure{fmt::format("Slow download for {}: {} B/s for {}s", path, rate, window_secs),
                              AttemptFailureKind::Slow};
        window_start_ = now;
        window_bytes_ = received;
      }
    }
    return std::nullopt;
  }

  // The stall timer: no chunk for 15 s once the head is in.
  std::optional<CheckFailure> on_tick(bool head_seen) {
    if (!head_seen) return std::nullopt;
    if (env_.clock->steady_now() - last_data_ >= kStallTimeout)
      return CheckFailure{
          fmt::format("Stalled download for {}: no data for {}s", job_.file.path, kStallTimeout.count()),
          AttemptFailureKind::Stalled};
    return std::nullopt;
  }

  const DownloadEnv& env_;
  const DownloadJob& job_;
  DownloadCounters& counters_;
  const CancelFlag* cancel_;
  int number_;
  const fs::path& target_;

  VerifiedFileSink sink_;
  std::uint64_t counted_ = 0;
  std::uint64_t mark_ = 0;
  std::optional<DownloadProgress> held_;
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
    remove_quietly(temp);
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
    if (auto& held = attempt.held()) emit_download_progress(app, *held);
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
      if (env.waiter->wait(kRetryDelayStep * n, cancel)) return fail_text(kDownloadCancelled);
    }
  }
  emit_download_file_status(app, path, "error");
  return fail("Download failed for {} after {} attempts: {}", path, kMaxDownloadAttempts, last_failure);
}

}  // namespace vm::packs
