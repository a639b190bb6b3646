#include "packs/sync.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "core/folder_lock.hpp"
#include "core/runtime.hpp"
#include "packs/install_layout.hpp"
#include "packs/prune.hpp"

namespace vm::packs {
namespace {

// Bounds the downloads of one run.
class CountingSemaphore {
 public:
  explicit CountingSemaphore(std::size_t permits) : permits_(permits) {}
  void acquire() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return permits_ > 0; });
    --permits_;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      ++permits_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t permits_;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

struct FileState {
  bool exists = false;
  bool size_matches = false;
};

FileState stat_target(const fs::path& target, std::uint64_t size) {
  std::error_code ec;
  auto st = fs::status(target, ec);
  if (ec || !fs::exists(st)) return {};
  FileState out{true, false};
  if (fs::is_regular_file(st)) {
    auto len = fs::file_size(target, ec);
    out.size_matches = !ec && len == size;
  }
  return out;
}

bool hash_matches(const fs::path& target, const std::string& sha256) {
  auto digest = sha256_file_hex(target);
  return digest && *digest == sha256;
}

bool cache_holds(const ManifestCache& cache, const PackFile& f) {
  auto it = cache.find(f.path);
  return it != cache.end() && it->second == f.sha256;
}

// Fast road: the manifest is the one of the last completed sync.
bool fast_road_keeps(const PackFile& f, const fs::path& target) {
  FileState st = stat_target(target, f.size);
  if (!st.exists) return false;
  if (is_asset_object_path(f.path)) return st.size_matches;
  if (is_strict_file(f)) return st.size_matches && hash_matches(target, f.sha256);
  return true;
}

// Full road: strictness first, the cache only for files that are not strict.
bool full_road_up_to_date(const PackFile& f, const fs::path& target, const ManifestCache& cache) {
  FileState st = stat_target(target, f.size);
  if (!st.exists) return false;
  if (is_strict_file(f)) return st.size_matches && hash_matches(target, f.sha256);
  if (cache_holds(cache, f)) return true;
  if (is_asset_object_path(f.path)) return st.size_matches;
  return hash_matches(target, f.sha256);
}

// Deletes what the last completed sync installed and the new manifest dropped.
Status remove_dropped_files(AppHandle& app, const fs::path& instance, const ManifestCache& cache,
                            const std::vector<PackFile>& files) {
  if (cache.empty()) return {};
  std::unordered_set<std::string> listed;
  for (const auto& f : files) listed.insert(normalized_manifest_path(f.path));
  for (const auto& [path, sha] : cache) {
    (void)sha;
    if (listed.count(normalized_manifest_path(path)) || !is_managed_pack_path(path)) continue;
    auto target = resolve_manifest_path(instance, path);
    if (!target) return std::move(target).take_error();
    std::error_code ec;
    auto st = fs::symlink_status(*target, ec);
    // Only a file or a link is removed; a folder there is left alone.
    if (ec || !fs::exists(st) || fs::is_directory(st)) continue;
    if (fs::remove(*target, ec) && !ec) emit_sync_removed(app, SyncRemoved{path, kReasonRemovedFromPack});
  }
  return {};
}

// The shared state of one run's downloads. Tasks hold it as long as they run.
struct DownloadRun {
  explicit DownloadRun(std::size_t limit) : permits(limit) {}
  DownloadCounters counters;
  CancelFlag cancel;
  CountingSemaphore permits;
  std::atomic<bool> any_failed{false};
};

// Starts one task per file (largest first), each holding one permit while it
// runs, and awaits them in start order. The first failure in that order is
// the answer; the downloads after it are cancelled and awaited first.
Status run_downloads(AppHandle& app, const SyncDeps& deps, const fs::path& instance,
                     const std::vector<const PackFile*>& fetch, const std::shared_ptr<DownloadRun>& run,
                     std::uint64_t total_files, std::uint64_t total_bytes) {
  std::vector<std::future<Status>> handles;
  handles.reserve(fetch.size());
  for (const PackFile* file : sort_download_order(fetch)) {
    // A failed task ends the run; a file that has not started need not start.
    if (run->any_failed) break;
    run->permits.acquire();
    if (run->any_failed) {
      run->permits.release();
      break;
    }
    auto done = std::make_shared<std::promise<Status>>();
    handles.push_back(done->get_future());
    DownloadJob job{instance, *file, total_files, total_bytes};
    auto task = [run, done, job = std::move(job), env = deps.download] {
      Status result;
      try {
        result = download_pack_file(env, job, run->counters, &run->cancel);
      } catch (const std::exception& e) {
        result = fail("Task error: {}", e.what());
      } catch (...) {
        result = fail_text("Task error: unknown failure");
      }
      if (!result) run->any_failed = true;
      run->permits.release();
      done->set_value(std::move(result));
    };
    if (app.runtime)
      app.runtime->spawn(std::move(task));
    else
      task();  // no run-time (a bare handle): one download after another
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

void finish(AppHandle& app, const fs::path& instance, const std::vector<PackFile>& files,
            const std::string& fingerprint) {
  prune_unlisted_files(app, instance, files);
  // Files reach the disk before a record vouches for them; the hash file last.
  sync_file_system(instance);
  save_manifest_cache(instance, files);
  write_manifest_hash(instance, fingerprint);
}

}  // namespace

std::unordered_set<std::string> collect_manifest_path_set(const std::vector<PackFile>& files) {
  std::unordered_set<std::string> out;
  for (const auto& f : files) out.insert(f.path);
  return out;
}

std::vector<const PackFile*> sort_download_order(std::vector<const PackFile*> fetch) {
  std::stable_sort(fetch.begin(), fetch.end(), [](const PackFile* a, const PackFile* b) {
    if (a->size != b->size) return a->size > b->size;
    return a->path < b->path;
  });
  return fetch;
}

Status check_manifest_paths(const fs::path& instance, const std::vector<PackFile>& files) {
  std::unordered_set<std::string> seen;
  for (const auto& f : files) {
    auto target = resolve_manifest_path(instance, f.path);
    if (!target) return std::move(target).take_error();
    if (!seen.insert(normalized_manifest_path(f.path)).second) return fail("Unsafe manifest path blocked: {}", f.path);
  }
  for (const auto& f : files) {
    if (seen.count(normalized_manifest_path(f.path) + ".part"))
      return fail("Unsafe manifest path blocked: {}.part", f.path);
  }
  return {};
}

Status download_pack(AppHandle& app, const SyncDeps& deps, const std::string& pack_id,
                     const std::vector<std::string>& optional_file_ids) {
  auto fetched = deps.fetch_manifest(app, pack_id, optional_file_ids);
  if (!fetched) return std::move(fetched).take_error();
  PackManifest manifest = std::move(fetched).value();
  VM_TRY(verify_pack_manifest_signature(manifest, deps.key));
  if (!manifest.asset_shards.empty()) VM_TRY(verify_asset_shards_signature(manifest, deps.key));
  if (deps.rewrite_urls) deps.rewrite_urls(app, manifest);

  const auto& files = manifest.files;
  const std::uint64_t n = files.size();
  std::uint64_t total = 0;
  for (const auto& f : files) total = saturating_add(total, f.size);

  auto instance_path = instance_dir(app, pack_id);
  if (!instance_path) return std::move(instance_path).take_error();
  const fs::path instance = std::move(instance_path).value();
  VM_TRY(check_manifest_paths(instance, files));

  auto lock_ptr = folder_lock(instance);
  std::lock_guard instance_guard(*lock_ptr);

  const std::string fingerprint = manifest_fingerprint(files);
  const auto recorded = read_manifest_hash(instance);
  const bool fast = recorded && *recorded == fingerprint;

  auto run = std::make_shared<DownloadRun>(deps.concurrency == 0 ? 1 : deps.concurrency);
  std::vector<const PackFile*> fetch;
  std::uint64_t total_files = n;
  std::uint64_t total_bytes = total;

  if (fast) {
    for (const auto& f : files) {
      if (!fast_road_keeps(f, *resolve_manifest_path(instance, f.path))) fetch.push_back(&f);
    }
    if (fetch.empty()) {
      prune_unlisted_files(app, instance, files);
      emit_download_progress(app, DownloadProgress{n, n, kAllFilesUpToDate, 100.0f, total, total});
      return {};
    }
    total_files = fetch.size();
    total_bytes = 0;
    for (const auto* f : fetch) total_bytes = saturating_add(total_bytes, f->size);
  } else {
    // From here on the old records no longer describe the folder: a run that
    // fails must leave nothing that vouches for files it changed, neither the
    // hash file nor the cache (which vouches for plain files on a full road).
    const ManifestCache cache = load_manifest_cache(instance);
    for (auto* remove : {&remove_manifest_hash, &remove_manifest_cache}) {
      if (auto removed = (*remove)(instance); !removed)
        return fail("Cannot reset the sync record: {}", removed.error());
    }
    VM_TRY(remove_dropped_files(app, instance, cache, files));
    for (const auto& f : files) {
      const fs::path target = *resolve_manifest_path(instance, f.path);
      if (!full_road_up_to_date(f, target, cache)) {
        fetch.push_back(&f);
        continue;
      }
      std::uint64_t current = run->counters.files_done.fetch_add(1) + 1;
      std::uint64_t bytes = run->counters.bytes_done.fetch_add(f.size) + f.size;
      float percent = static_cast<float>(current) / static_cast<float>(n) * 100.0f;
      emit_download_progress(app, DownloadProgress{current, n, f.path, percent, bytes, total});
    }
    if (fetch.empty()) {
      finish(app, instance, files, fingerprint);
      return {};
    }
  }

  if (deps.asset_shards) {
    ShardStageContext ctx{app, deps.download, instance, manifest, fetch, run->counters, total_files, total_bytes};
    deps.asset_shards(ctx);
  }
  if (!fetch.empty()) VM_TRY(run_downloads(app, deps, instance, fetch, run, total_files, total_bytes));
  finish(app, instance, files, fingerprint);
  return {};
}

}  // namespace vm::packs
