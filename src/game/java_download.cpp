/*
 * Brings one Java runtime folder to the state a signed manifest describes. The signature is
 * checked over the entries as received, then the paths are checked and normalised, and only after
 * that are files changed, under the folder's lock. Files that are already right are counted at
 * once; the rest become tasks of a bounded runner, which report through the same atomic counters.
 * Unlisted files are removed last, so a run that fails on a download deletes none of them.
 */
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
#include "core/private_files.hpp"
#include "core/runtime.hpp"
#include "packs/install_layout.hpp"
#include "transfer/part_file.hpp"
#include "packs/prune.hpp"

namespace vm::game {
namespace {

// The byte count sent to the page is capped at the total: with a total of 100, a count of 120 goes
// out as 100.
void send_progress(AppHandle& app, const JavaRunCounters& c, std::uint64_t done, std::uint64_t bytes) {
  emit_java_progress(app, JavaProgress{done, c.total, packs::byte_percent(bytes, c.total_bytes),
                                       std::min(bytes, c.total_bytes), c.total_bytes});
}

// Needs entries already normalised by check_java_manifest_paths, because names on disk are
// compared as "/" separated text; a listed path left in another form would not match and its file
// would be deleted. A file that cannot be removed is passed over.
void remove_unlisted(const fs::path& dir, const std::vector<JavaFileEntry>& files) {
  const auto listed = collect_java_manifest_paths(files);
  for (const auto& file : packs::list_files_recursive(dir)) {
    if (packs::path_set_contains(listed, java_relative_path(file, dir))) continue;
    std::error_code ignored;
    fs::remove(file, ignored);  // a link goes as the link itself
  }
  packs::remove_empty_dirs(dir);
}

// "java:progress" of one file: its steps, and the file once it is in place.
class JavaFileEvents final : public transfer::FileDownloadEvents {
 public:
  JavaFileEvents(AppHandle& app, JavaRunCounters& counters) : app_(app), counters_(counters) {}
  void on_progress(std::uint64_t counter, bool) override {
    send_progress(app_, counters_, counters_.done.load(), counter);
  }
  void on_done() override {
    // fetch_add returns the value before the addition, hence the + 1: coming from 4 this event
    // says 5, even if another file finishes at the same moment.
    const std::uint64_t done = counters_.done.fetch_add(1) + 1;
    send_progress(app_, counters_, done, counters_.bytes.load());
  }

 private:
  AppHandle& app_;
  JavaRunCounters& counters_;
};

constexpr transfer::FileDownloadTexts kJavaFileTexts{"Create dirs error: {}",
                                                  "Download error for {}: the server sent no answer"};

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
  // Sizes 5, 9 and 5 for b, c and a give the order c, a, b. Starting big files first keeps one
  // from being left to run alone at the end.
  std::stable_sort(files.begin(), files.end(), [](const JavaFileEntry& a, const JavaFileEntry& b) {
    if (a.size != b.size) return a.size > b.size;
    return a.path < b.path;
  });
  return files;
}

Status download_java_file(AppHandle& app, const transfer::FileDownloadEnv& env, const fs::path& runtime_dir,
                          const JavaFileEntry& entry, JavaRunCounters& counters, const transfer::CancelFlag* cancel) {
  if (transfer::is_cancelled(cancel)) return fail_text(kJavaDownloadCancelled);
  auto target = check_java_manifest_path(runtime_dir, entry.path);
  if (!target) return std::move(target).take_error();

  transfer::FileDownloadSpec spec;
  spec.path = entry.path;
  spec.target = std::move(target).value();
  spec.temp = packs::temp_download_path(spec.target);
  spec.url = entry.download_url;  // no bearer token: the runtime is public
  spec.size = entry.size;
  spec.sha256 = entry.sha256;
  spec.attempts = 1;
  spec.take_back = false;
  spec.executable = [&entry](std::string_view head) { return needs_executable_mode(entry.path, head); };
  JavaFileEvents events(app, counters);
  auto failure = transfer::download_verified_file(env, spec, kJavaFileTexts, counters.bytes, events, cancel);
  // An empty result means success here, the opposite of a Status, which tests true on success.
  if (!failure) return {};
  if (failure->cancelled) return fail_text(kJavaDownloadCancelled);
  return fail_text(std::move(failure->text));
}

Status download_java(AppHandle& app, const JavaDownloadDeps& deps, std::uint8_t major) {
  auto fetched = deps.manifest.fetch(app, major);
  if (!fetched) return std::move(fetched).take_error();
  JavaManifest manifest = std::move(fetched).value();
  // Past this check the optional is known to hold a value, which the dereference in the next step
  // relies on.
  if (!has_java_signature(manifest)) return fail_text(kNoJavaSignature);
  VM_TRY(verify_java_manifest_signature(manifest.files, *manifest.signature, deps.manifest.key));

  const fs::path dir = java_runtime_dir(app, major);
  std::error_code ec;
  ec = create_app_folders(app, dir);
  if (ec) return fail("Create dir error: {}", ec.message());
  VM_TRY(check_java_manifest_paths(dir, manifest.files));

  // The pointer is declared before the guard and so destroyed after it; the mutex has to exist
  // until the guard has unlocked it. The lock covers the file checks, the downloads and the
  // removal, so a second run sees the finished result of the first.
  auto lock_ptr = folder_lock(dir);
  std::lock_guard runtime_guard(*lock_ptr);
  // Nothing is written through a linked folder: the link goes, a real folder comes.
  {
    std::vector<std::string_view> paths;
    for (const auto& f : manifest.files) paths.push_back(f.path);
    for (const auto& link : packs::find_linked_folders(dir, paths)) transfer::remove_quietly(dir / link);
  }

  JavaRunCounters counters;
  counters.total = manifest.files.size();
  for (const auto& f : manifest.files) counters.total_bytes = transfer::saturating_add(counters.total_bytes, f.size);

  std::vector<JavaFileEntry> fetch;
  for (const auto& f : manifest.files) {
    // Dereferenced without a test because check_java_manifest_paths has returned early if it
    // refused an entry.
    const fs::path target = *check_java_manifest_path(dir, f.path);
    JavaFileState state = java_file_state(target, f);
    // Right bytes without the execute bit (a copy that lost its modes): mended in place.
    if (state == JavaFileState::NotExecutable && ::chmod(target.c_str(), kPrivateProgramMode) == 0)
      state = JavaFileState::Correct;
    // This also takes a file whose chmod failed: its state is still NotExecutable, so it is
    // fetched anew.
    if (state != JavaFileState::Correct) {
      fetch.push_back(f);
      continue;
    }
    // Kept files count with their full size, so the page starts from what is already there: two
    // kept files of 30 and 70 bytes send 1 file with 30 bytes, then 2 files with 100.
    const std::uint64_t done = counters.done.fetch_add(1) + 1;
    const std::uint64_t bytes = counters.bytes.fetch_add(f.size) + f.size;
    send_progress(app, counters, done, bytes);
  }
  if (!fetch.empty()) {
    transfer::FileDownloadEnv env;
    env.http = deps.http;
    env.clock = deps.clock;
    env.limits = deps.limits;
    std::vector<transfer::BoundedRunner::Task> tasks;
    for (auto& entry : order_java_downloads(std::move(fetch))) {
      // The entry is moved into the task because the sorted list is a temporary that ends with
      // this loop. The other captures refer to locals of this call, so the runner must not return
      // while a task is still running.
      tasks.push_back([&app, &counters, &dir, &env, entry = std::move(entry)](const transfer::CancelFlag& c) {
        return download_java_file(app, env, dir, entry, counters, &c);
      });
    }
    transfer::BoundedRunner runner(app.runtime, deps.concurrency, "Java task error");
    VM_TRY(runner.run(std::move(tasks)));
  }
  // Also reached when nothing had to be fetched, so a run over a complete folder still clears out
  // stray files.
  remove_unlisted(dir, manifest.files);
  return {};
}

}  // namespace vm::game
