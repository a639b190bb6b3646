/*
 * Fetches one file of a pack and reports its course as "download:file" and "download:progress"
 * events. download_pack_file turns the job into a spec and hands it to
 * transfer::download_verified_file, which calls back into PackFileEvents at each stage. The
 * counters run over the whole pack, so percentages and byte counts describe the pack while the
 * path names the current file. Progress passes through download_progress_json, which takes care
 * over how the percentage is written.
 */
#include "packs/download.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "packs/install_layout.hpp"

namespace vm::packs {
namespace {

const char* retry_status(transfer::AttemptFailureKind kind) {
  switch (kind) {
    case transfer::AttemptFailureKind::Stalled:
      return "retrying_stalled";
    case transfer::AttemptFailureKind::Slow:
      return "retrying_slow";
    case transfer::AttemptFailureKind::Other:
      break;
  }
  return "retrying";
}

// "download:file" statuses and "download:progress" of one pack file.
class PackFileEvents final : public transfer::FileDownloadEvents {
 public:
  PackFileEvents(AppHandle& app, const DownloadJob& job, DownloadCounters& counters)
      : app_(app), job_(job), counters_(counters) {}

  void on_attempt() override {
    // Each attempt starts with nothing held, so an event of an earlier attempt cannot turn up in
    // this one.
    held_.reset();
    emit_download_file_status(app_, job_.file.path, "downloading");
  }
  void on_progress(std::uint64_t counter, bool step) override {
    // `counter` is measured against the pack's total and both figures are capped: 1050 bytes of
    // 1000 are reported as 1000 bytes and 100 percent.
    DownloadProgress progress{counters_.files_done.load(), job_.total_files, job_.file.path,
                              byte_percent(counter, job_.total_bytes), std::min(counter, job_.total_bytes),
                              job_.total_bytes};
    // The event of the body's last bytes is held back: the finished file's
    // event follows at once with the same bytes. Only an attempt that fails
    // after it still sends it, before its bytes are taken back.
    if (step)
      emit_download_progress(app_, progress);
    else
      held_ = std::move(progress);
  }
  void on_failed_attempt(std::uint64_t counted, std::uint64_t counter) override {
    // The held event goes out first, so the listener sees the bytes reached before they drop. With
    // 900 held, `counted` 300 and `counter` 600, it gets 900 and then 600.
    if (held_) emit_download_progress(app_, *held_);
    held_.reset();
    // An attempt that counted no bytes leaves the figures as they were, so no correcting event is
    // needed.
    if (counted == 0) return;
    emit_download_progress(app_, DownloadProgress{counters_.files_done.load(), job_.total_files, job_.file.path,
                                                  byte_percent(counter, job_.total_bytes),
                                                  std::min(counter, job_.total_bytes), job_.total_bytes});
  }
  void on_retry(transfer::AttemptFailureKind kind) override {
    emit_download_file_status(app_, job_.file.path, retry_status(kind));
  }
  void on_done() override {
    emit_download_file_status(app_, job_.file.path, "done");
    // fetch_add gives the value before the addition, hence the + 1: after four finished files this
    // one reports 5. Files that finish at the same time still get different numbers.
    std::uint64_t files = counters_.files_done.fetch_add(1) + 1;
    std::uint64_t bytes = counters_.bytes_done.load();
    emit_download_progress(app_, DownloadProgress{files, job_.total_files, job_.file.path,
                                                  byte_percent(bytes, job_.total_bytes), bytes, job_.total_bytes});
  }
  // Sends the status alone; files_done stays as it is, so a file given up is not counted as
  // finished.
  void on_given_up() override { emit_download_file_status(app_, job_.file.path, "error"); }

 private:
  AppHandle& app_;
  const DownloadJob& job_;
  DownloadCounters& counters_;
  // Refers to the event on_progress kept back; empty when there is none. on_done does not send it,
  // as its own event covers those bytes.
  std::optional<DownloadProgress> held_;
};

constexpr transfer::FileDownloadTexts kPackFileTexts{"Failed to create dirs: {}", "Download error for {}: no answer"};

}  // namespace

Result<service::StreamOutcome> ClientStreamer::stream(const service::HttpRequest& request,
                                                      const service::StreamCallbacks& callbacks) {
  auto client = client_();
  // Without a client no request is made and no callback runs; the client's error becomes the
  // result of the stream.
  if (!client) return std::move(client).take_error();
  return (*client)->stream(request, callbacks);
}

float byte_percent(std::uint64_t done, std::uint64_t total) {
  // A pack with no bytes to fetch counts as complete, and 0 / 0 would not be a number.
  if (total == 0) return 100.0f;
  float p = static_cast<float>(done) / static_cast<float>(total) * 100.0f;
  return p > 100.0f ? 100.0f : p;
}

void write_percent_field(Json& object, float percent) {
  // JSON has no form for NaN or infinity, so these are written as null.
  if (!std::isfinite(percent)) {
    object["percent"] = nullptr;
    return;
  }
  // The double nearest to the float's shortest text prints as that text.
  std::string shortest = fmt::format("{}", percent);
  // A plain widening would show the float's rounding: 33.3f would print as 33.299999 and more
  // digits, while going through the text "33.3" gives 33.3.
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
                          const transfer::CancelFlag* cancel) {
  auto target = resolve_manifest_path(job.base, job.file.path);
  // A path that cannot be resolved ends the job here, before the first event and before any
  // request.
  if (!target) return std::move(target).take_error();
  transfer::FileDownloadSpec spec;
  spec.path = job.file.path;
  spec.target = std::move(target).value();
  // Derived from spec.target, because `target` has been moved from by now.
  spec.temp = temp_download_path(spec.target);
  spec.url = job.file.download_url;
  spec.size = job.file.size;
  spec.sha256 = job.file.sha256;
  spec.wants_token = job.file.admin_optional || job.file.requires_auth;
  spec.attempts = kMaxDownloadAttempts;
  spec.take_back = true;
  // Keeps references to the job and the counters, so both must outlive the download call below.
  PackFileEvents events(*env.app, job, counters);
  auto failure = transfer::download_verified_file(env, spec, kPackFileTexts, counters.bytes_done, events, cancel);
  // The result is the failure itself; an empty one means that the file is in place.
  if (!failure) return {};
  // Tested before the general failure, so a cancelled download returns the fixed text
  // kDownloadCancelled and not a message about attempts.
  if (failure->cancelled) return fail_text(kDownloadCancelled);
  return fail("Download failed for {} after {} attempts: {}", job.file.path, kMaxDownloadAttempts, failure->text);
}

}  // namespace vm::packs
