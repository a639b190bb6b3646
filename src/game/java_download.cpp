#include "game/java_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/folder_lock.hpp"
#include "core/runtime.hpp"
#include "packs/install_layout.hpp"
#include "packs/part_file.hpp"
#include "packs/prune.hpp"

namespace vm::game {
namespace {

using packs::os_error;
using packs::PartFile;

void remove_quietly(const fs::path& file) { ::unlink(file.c_str()); }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void send_progress(AppHandle& app, const JavaRunCounters& c, std::uint64_t done, std::uint64_t bytes) {
  emit_java_progress(app, JavaProgress{done, c.total, packs::byte_percent(bytes, c.total_bytes),
                                       std::min(bytes, c.total_bytes), c.total_bytes});
}

// The permits of one run. Closed once a file failed: nothing more starts.
class DownloadQueue {
 public:
  explicit DownloadQueue(std::size_t permits) : permits_(permits) {}
  // Waits for a permit; false once the queue is closed.
  bool acquire() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || permits_ > 0; });
    if (closed_) return false;
    --permits_;
    return true;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      ++permits_;
    }
    cv_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t permits_;
  bool closed_ = false;
};

// One attempt at one file; the body is checked and hashed as it streams in.
class FileTransfer {
 public:
  FileTransfer(AppHandle& app, const JavaFileEntry& entry, JavaRunCounters& counters,
               const packs::CancelFlag* cancel, const fs::path& temp)
      : app_(app), entry_(entry), counters_(counters), cancel_(cancel), temp_(temp) {}

  // Nothing, or the failure; the ".part" file is left as the failure rules say.
  std::optional<Error> run(packs::FileStreamer& http) {
    service::HttpRequest request;
    request.url = entry_.download_url;
    service::StreamCallbacks callbacks;
    callbacks.on_head = [this](const service::HttpHead& head) { return on_head(head); };
    callbacks.on_chunk = [this](std::string_view chunk) { return on_chunk(chunk); };
    callbacks.on_progress = [this](const service::TransferProgress&) { return !cancelled(); };
    auto outcome = http.stream(request, callbacks);
    if (cancelled()) {
      file_.close_quietly();
      remove_quietly(temp_);
      return fail_text(kJavaDownloadCancelled);
    }
    if (failure_) {
      file_.close_quietly();
      return std::move(failure_);
    }
    if (!outcome) return fail("Download error for {}: {}", entry_.path, outcome.error());
    if (!file_open_) return fail("Download error for {}: the server sent no answer", entry_.path);
    if (!outcome->body) {
      file_.close_quietly();
      return fail("Stream error: {}", outcome->body.error());
    }
    if (auto st = file_.close(); !st) return fail("Close temp file error: {}", st.error());
    if (received_ != entry_.size) {
      remove_quietly(temp_);
      return fail("Size mismatch for {}: expected {}, got {}", entry_.path, entry_.size, received_);
    }
    std::string digest = hash_.final_hex();
    if (digest != entry_.sha256) {
      remove_quietly(temp_);
      return fail("SHA-256 mismatch for {}: expected {}, got {}", entry_.path, entry_.sha256, digest);
    }
    return std::nullopt;
  }

  const std::string& head() const { return head_; }

 private:
  bool cancelled() const { return cancel_ && cancel_->cancelled(); }

  bool set_failure(Error e) {
    if (!failure_) failure_ = std::move(e);
    return false;
  }

  bool on_head(const service::HttpHead& head) {
    if (cancelled()) return false;
    if (head.status < 200 || head.status > 299) return set_failure(fail("HTTP {} for {}", head.status, entry_.path));
    if (auto st = file_.open(temp_); !st) return set_failure(fail("Create temp file error: {}", st.error()));
    file_open_ = true;
    return true;
  }

  bool on_chunk(std::string_view chunk) {
    if (cancelled()) return false;
    if (chunk.empty()) return true;
    const std::uint64_t len = chunk.size();
    if (received_ > std::numeric_limits<std::uint64_t>::max() - len)
      return set_failure(fail("Downloaded size overflow for {}", entry_.path));
    received_ += len;
    if (received_ > entry_.size) {
      file_.close_quietly();
      remove_quietly(temp_);
      return set_failure(fail("Downloaded too many bytes for {}: expected {}, got at least {}", entry_.path,
                              entry_.size, received_));
    }
    if (head_.size() < kHeadBytes) head_.append(chunk.substr(0, kHeadBytes - head_.size()));
    hash_.update(chunk);
    if (auto st = file_.write_all(chunk); !st) return set_failure(fail("Write error: {}", st.error()));
    const std::uint64_t bytes = counters_.bytes.fetch_add(len) + len;
    if (received_ - mark_ >= packs::kProgressStep || received_ == entry_.size) {
      mark_ = received_;
      send_progress(app_, counters_, counters_.done.load(), bytes);
    }
    return true;
  }

  static constexpr std::size_t kHeadBytes = 4;

  AppHandle& app_;
  const JavaFileEntry& entry_;
  JavaRunCounters& counters_;
  const packs::CancelFlag* cancel_;
  const fs::path& temp_;

  PartFile file_;
  bool file_open_ = false;
  Sha256 hash_;
  std::optional<Error> failure_;
  std::uint64_t received_ = 0;
  std::uint64_t mark_ = 0;
  std::string head_;
};

// The shared state of one run's downloads; every task holds it while it runs.
struct DownloadRun {
  explicit DownloadRun(std::size_t permits) : queue(permits) {}
  JavaRunCounters counters;
  packs::CancelFlag cancel;
  DownloadQueue queue;
};

// One task per file in download order, each holding a permit while it runs;
// awaited in the same order. The first failure met is the answer; the
// downloads still going are cancelled and awaited before it is given.
Status run_downloads(AppHandle& app, const JavaDownloadDeps& deps, const fs::path& dir,
                     const std::vector<JavaFileEntry>& fetch, const std::shared_ptr<DownloadRun>& run) {
  std::vector<std::future<Status>> handles;
  handles.reserve(fetch.size());
  for (const auto& entry : order_java_downloads(fetch)) {
    if (!run->queue.acquire()) break;
    auto done = std::make_shared<std::promise<Status>>();
    handles.push_back(done->get_future());
    auto task = [&app, run, done, entry, dir, http = deps.http] {
      Status result;
      try {
        result = download_java_file(app, *http, dir, entry, run->counters, &run->cancel);
      } catch (const std::exception& e) {
        result = fail("Java task error: {}", e.what());
      } catch (...) {
        result = fail_text("Java task error: unknown failure");
      }
      // A failed file ends the run: nothing after it needs to start.
      if (!result) run->queue.close();
      run->queue.release();
      done->set_value(std::move(result));
    };
    if (app.runtime) app.runtime->spawn(std::move(task));
    else task();  // a bare handle without a run-time: one file after another
  }
  std::optional<Error> first_failure;
  for (auto& handle : handles) {
    Status result = handle.get();
    if (!result && !first_failure) {
      first_failure = std::move(result).take_error();
      run->cancel.cancel();
    }
  }
  if (first_failure) return std::move(*first_failure);
  return {};
}

void remove_unlisted(const fs::path& dir, const std::vector<JavaFileEntry>& files) {
  const auto listed = collect_java_manifest_paths(files);
  for (const auto& file : packs::list_files_recursive(dir)) {
    if (packs::path_set_contains(listed, java_relative_path(file, dir))) continue;
    std::error_code ignored;
    fs::remove(file, ignored);  // a link goes as the link itself
  }
  packs::remove_empty_dirs(dir);
}

}  // namespace

Json java_progress_json(const JavaProgress& p) {
  Json out = Json::object();
  out["done"] = p.done;
  out["total"] = p.total;
  packs::write_percent_field(out, p.percent);
  out["downloaded_bytes"] = p.downloaded_bytes;
  out["total_bytes"] = p.total_bytes;
  return out;
}

void emit_java_progress(AppHandle& app, const JavaProgress& progress) {
  app.emit(kJavaProgressEvent, java_progress_json(progress));
}

std::vector<JavaFileEntry> order_java_downloads(std::vector<JavaFileEntry> files) {
  std::stable_sort(files.begin(), files.end(), [](const JavaFileEntry& a, const JavaFileEntry& b) {
    if (a.size != b.size) return a.size > b.size;
    return a.path < b.path;
  });
  return files;
}

bool needs_executable_mode(std::string_view path, std::string_view head) {
  const std::string p = packs::normalized_manifest_path(path);
  if (p.starts_with("bin/") || p == "lib/jspawnhelper") return true;
  return head.starts_with("\x7f" "ELF") || head.starts_with("#!");
}

Status download_java_file(AppHandle& app, packs::FileStreamer& http, const fs::path& runtime_dir,
                          const JavaFileEntry& entry, JavaRunCounters& counters, const packs::CancelFlag* cancel) {
  if (cancel && cancel->cancelled()) return fail_text(kJavaDownloadCancelled);
  auto target = check_java_manifest_path(runtime_dir, entry.path);
  if (!target) return std::move(target).take_error();
  const fs::path temp = packs::temp_download_path(*target);

  std::error_code ec;
  fs::create_directories(target->parent_path(), ec);
  if (ec) return fail("Create dirs error: {}", ec.message());
  remove_quietly(temp);

  FileTransfer transfer(app, entry, counters, cancel, temp);
  if (auto failure = transfer.run(http)) return std::move(*failure);

  // Only a file or a link is ever replaced; rename swaps it in atomically.
  auto st = fs::symlink_status(*target, ec);
  if (!ec && st.type() == fs::file_type::directory) return fail("Replace file error: {}", os_error(EISDIR));
  if (needs_executable_mode(entry.path, transfer.head()) && ::chmod(temp.c_str(), 0755) != 0)
    return fail("Commit file error: {}", os_error(errno));
  if (::rename(temp.c_str(), target->c_str()) != 0) return fail("Commit file error: {}", os_error(errno));

  const std::uint64_t done = counters.done.fetch_add(1) + 1;
  send_progress(app, counters, done, counters.bytes.load());
  return {};
}

Status download_java(AppHandle& app, const JavaDownloadDeps& deps, std::uint8_t major) {
  auto fetched = deps.manifest.fetch(app, major);
  if (!fetched) return std::move(fetched).take_error();
  const JavaManifest manifest = std::move(fetched).value();
  if (!has_java_signature(manifest)) return fail_text(kNoJavaSignature);
  VM_TRY(verify_java_manifest_signature(manifest.files, *manifest.signature, deps.manifest.key));

  const fs::path dir = java_runtime_dir(app, major);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Create dir error: {}", ec.message());
  VM_TRY(check_java_manifest_paths(dir, manifest.files));

  auto lock_ptr = folder_lock(dir);
  std::lock_guard runtime_guard(*lock_ptr);

  auto run = std::make_shared<DownloadRun>(deps.concurrency == 0 ? 1 : deps.concurrency);
  JavaRunCounters& counters = run->counters;
  counters.total = manifest.files.size();
  for (const auto& f : manifest.files) counters.total_bytes = saturating_add(counters.total_bytes, f.size);

  std::vector<JavaFileEntry> fetch;
  for (const auto& f : manifest.files) {
    if (!java_file_is_correct(*check_java_manifest_path(dir, f.path), f)) {
      fetch.push_back(f);
      continue;
    }
    const std::uint64_t done = counters.done.fetch_add(1) + 1;
    const std::uint64_t bytes = counters.bytes.fetch_add(f.size) + f.size;
    send_progress(app, counters, done, bytes);
  }
  if (!fetch.empty()) VM_TRY(run_downloads(app, deps, dir, fetch, run));
  remove_unlisted(dir, manifest.files);
  return {};
}

}  // namespace vm::game
