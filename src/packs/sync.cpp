#include "packs/sync.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/runtime.hpp"
#include "packs/flush_list.hpp"
#include "packs/install_layout.hpp"
#include "packs/pack_instance.hpp"
#include "packs/prune.hpp"

namespace vm::packs {
namespace {

struct FileState {
  bool exists = false;   // any entry at the path
  bool regular = false;  // a regular file (a link, FIFO, device or socket never counts)
  bool size_matches = false;
};

FileState stat_target(const fs::path& target, std::uint64_t size) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return {};
  FileState out{true, S_ISREG(st.st_mode), false};
  out.size_matches = out.regular && static_cast<std::uint64_t>(st.st_size) == size;
  return out;
}

bool hash_matches(const fs::path& target, const std::string& sha256) {
  auto digest = sha256_file_hex(target);
  return digest && *digest == sha256;
}

bool cache_holds(const ManifestCacheIndex& cache, const PackFile& f) {
  auto sha = cache.find(f.path);
  return sha && *sha == f.sha256;
}

// Fast road: the manifest is the one of the last completed sync.
bool fast_road_keeps(const PackFile& f, const fs::path& target) {
  FileState st = stat_target(target, f.size);
  if (!st.regular) return false;
  if (is_asset_object_path(f.path)) return st.size_matches;
  if (is_strict_file(f)) return st.size_matches && hash_matches(target, f.sha256);
  return true;
}

// The fast road's verdicts, over a few workers: hashing the strict files is
// most of what a sync that changes nothing spends.
std::vector<char> fast_road_verdicts(Runtime* runtime, const fs::path& instance, const std::vector<PackFile>& files) {
  auto keep = std::make_shared<std::vector<char>>(files.size(), 0);
  constexpr std::size_t kPerTask = 64;
  const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  std::vector<transfer::BoundedRunner::Task> tasks;
  for (std::size_t begin = 0; begin < files.size(); begin += kPerTask) {
    const std::size_t end = std::min(files.size(), begin + kPerTask);
    tasks.push_back([keep, &files, &instance, begin, end](const transfer::CancelFlag&) -> Status {
      for (std::size_t i = begin; i < end; ++i)
        (*keep)[i] = fast_road_keeps(files[i], *resolve_manifest_path(instance, files[i].path)) ? 1 : 0;
      return {};
    });
  }
  (void)transfer::BoundedRunner(runtime, workers, "Task error").run(std::move(tasks));
  return std::move(*keep);
}

// Full road: strictness first, the cache only for files that are not strict.
bool full_road_up_to_date(const PackFile& f, const fs::path& target, const ManifestCacheIndex& cache) {
  FileState st = stat_target(target, f.size);
  if (!st.regular) return false;
  if (is_strict_file(f)) return st.size_matches && hash_matches(target, f.sha256);
  if (cache_holds(cache, f)) return true;
  if (is_asset_object_path(f.path)) return st.size_matches;
  return hash_matches(target, f.sha256);
}

// Deletes what the last completed sync installed and the new manifest dropped.
Status remove_dropped_files(AppHandle& app, const fs::path& instance, const ManifestCacheIndex& cache,
                            const std::vector<PackFile>& files, FlushList& flushed) {
  if (cache.empty()) return {};
  // Only managed cached paths are looked up, and the normal form of a managed
  // path is managed: the manifest's managed paths (already in their normal
  // form) are all it takes.
  std::unordered_set<std::string_view> listed;
  for (const auto& f : files) {
    if (is_managed_pack_path(f.path)) listed.insert(f.path);
  }
  for (const auto& [path, sha] : cache.entries()) {
    (void)sha;
    if (!is_managed_pack_path(path)) continue;
    if (listed.count(normalized_manifest_path(path))) continue;
    auto target = resolve_manifest_path(instance, path);
    if (!target) return std::move(target).take_error();
    // Nothing is deleted through a linked folder; pruning removes the link.
    if (!find_linked_folders(instance, {normalized_manifest_path(path)}).empty()) continue;
    std::error_code ec;
    auto st = fs::symlink_status(*target, ec);
    // Only a file or a link is removed; a folder there is left alone.
    if (ec || !fs::exists(st) || fs::is_directory(st)) continue;
    if (fs::remove(*target, ec) && !ec) {
      flushed.add_removed(*target);
      emit_sync_removed(app, SyncRemoved{std::string(path), kReasonRemovedFromPack});
    }
  }
  return {};
}

// One task per file, largest first, a bounded number at once.
Status run_downloads(AppHandle& app, const SyncDeps& deps, const fs::path& instance,
                     const std::vector<const PackFile*>& fetch, DownloadCounters& counters, std::uint64_t total_files,
                     std::uint64_t total_bytes, FlushList& flushed) {
  std::vector<transfer::BoundedRunner::Task> tasks;
  tasks.reserve(fetch.size());
  for (const PackFile* file : sort_download_order(fetch)) {
    tasks.push_back([&deps, &counters, &flushed, job = DownloadJob{instance, *file, total_files, total_bytes}](
                        const transfer::CancelFlag& cancel) -> Status {
      VM_TRY(download_pack_file(deps.download, job, counters, &cancel));
      flushed.add_file(*resolve_manifest_path(job.base, job.file.path));
      return Status{};
    });
  }
  transfer::BoundedRunner runner(app.runtime, deps.concurrency, "Task error");
  return runner.run(std::move(tasks));
}

Status finish(AppHandle& app, const fs::path& instance, const std::vector<PackFile>& files,
              const std::string& fingerprint, FlushList& flushed) {
  std::vector<fs::path> removed;
  prune_unlisted_files(app, instance, files, &removed);
  for (const auto& entry : removed) flushed.add_removed(entry);
  // Files reach the disk before a record vouches for them; the hash file last.
  // Each writer has already started its file's write-out, so the flush mostly
  // waits for what is still on its way. A run whose files may not have
  // reached the disk writes no records and fails: the next one checks every
  // file.
  VM_TRY(flushed.flush(app.runtime, kFlushWidth));
  save_manifest_cache(instance, files);
  write_manifest_hash(instance, fingerprint);
  return {};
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

Status download_pack(AppHandle& app, const SyncDeps& deps, const std::string& pack_id,
                     const std::vector<std::string>& optional_file_ids) {
  PackRoad road;
  road.fetch = [&] { return deps.fetch_manifest(app, pack_id, optional_file_ids); };
  road.key = &deps.key;
  road.asset_shards = true;
  if (deps.rewrite_urls) road.verified = [&](PackManifest& m) { deps.rewrite_urls(app, m); };
  auto opened = open_pack_instance(app, pack_id, road);
  if (!opened) return std::move(opened).take_error();
  const PackManifest& manifest = opened->manifest;
  const fs::path& instance = opened->instance;
  const auto& files = manifest.files;
  const std::uint64_t n = files.size();
  std::uint64_t total = 0;
  for (const auto& f : files) total = transfer::saturating_add(total, f.size);

  // Every listed file, and every folder that gains or loses an entry, is
  // flushed before the records are written.
  FlushList flushed(instance);
  for (const auto& entry : opened->unlinked) flushed.add_removed(entry);

  const std::string fingerprint = manifest_fingerprint(files);
  const auto recorded = read_manifest_hash(instance);
  const bool fast = recorded && *recorded == fingerprint;

  DownloadCounters counters;
  std::vector<const PackFile*> fetch;
  std::uint64_t total_files = n;
  std::uint64_t total_bytes = total;

  if (fast) {
    const std::vector<char> keeps = fast_road_verdicts(app.runtime, instance, files);
    for (std::size_t i = 0; i < files.size(); ++i)
      if (!keeps[i]) fetch.push_back(&files[i]);
    // A kept file may come from a run that failed before its flush.
    if (!fetch.empty()) {
      for (std::size_t i = 0; i < files.size(); ++i)
        if (keeps[i]) flushed.add_file(*resolve_manifest_path(instance, files[i].path));
    }
    if (fetch.empty()) {
      prune_unlisted_files(app, instance, files);
      emit_download_progress(app, DownloadProgress{n, n, kAllFilesUpToDate, 100.0f, total, total});
      return {};
    }
    total_files = fetch.size();
    total_bytes = 0;
    for (const auto* f : fetch) total_bytes = transfer::saturating_add(total_bytes, f->size);
  } else {
    // From here on the old records no longer describe the folder: a run that
    // fails must leave nothing that vouches for files it changed, neither the
    // hash file nor the cache (which vouches for plain files on a full road).
    const auto cache = ManifestCacheIndex::load(instance);
    for (auto* remove : {&remove_manifest_hash, &remove_manifest_cache}) {
      if (auto removed = (*remove)(instance); !removed)
        return fail("Cannot reset the sync record: {}", removed.error());
    }
    VM_TRY(remove_dropped_files(app, instance, cache, files, flushed));
    for (const auto& f : files) {
      const fs::path target = *resolve_manifest_path(instance, f.path);
      if (!full_road_up_to_date(f, target, cache)) {
        fetch.push_back(&f);
        continue;
      }
      flushed.add_file(target);
      std::uint64_t current = counters.files_done.fetch_add(1) + 1;
      std::uint64_t bytes = counters.bytes_done.fetch_add(f.size) + f.size;
      float percent = static_cast<float>(current) / static_cast<float>(n) * 100.0f;
      emit_download_progress(app, DownloadProgress{current, n, f.path, percent, bytes, total});
    }
    if (fetch.empty()) return finish(app, instance, files, fingerprint, flushed);
  }

  if (deps.asset_shards) {
    const std::vector<const PackFile*> wanted = fetch;
    ShardStageContext ctx{app, deps.download, instance, manifest, fetch, counters, total_files, total_bytes};
    deps.asset_shards(ctx);
    // What the stage took off the list it installed.
    const std::unordered_set<const PackFile*> left(fetch.begin(), fetch.end());
    for (const PackFile* f : wanted) {
      if (!left.count(f)) flushed.add_file(*resolve_manifest_path(instance, f->path));
    }
  }
  if (!fetch.empty())
    VM_TRY(run_downloads(app, deps, instance, fetch, counters, total_files, total_bytes, flushed));
  return finish(app, instance, files, fingerprint, flushed);
}

}  // namespace vm::packs
