/*
 * Gets asset objects from archives instead of by single requests. The stage copies the asset
 * entries still to be fetched, decides whether archives are worth it, and then takes one of two
 * routes: a group of shards that name their files, or one legacy shard for the whole asset set.
 * Each route downloads an archive, has it extracted on the pool and adds the resulting paths to
 * one shared set. Only at the end does that set shorten the fetch list and raise the counters, so
 * a failed archive needs nothing undone there.
 */
#include "packs/shard_install.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/runtime.hpp"
#include "packs/fingerprints.hpp"
#include "packs/install_layout.hpp"
#include "packs/shard_extract.hpp"
#include "packs/shard_plan.hpp"

namespace vm::packs {
namespace {

using PathSet = std::set<std::string>;

// Runs the extraction as a task on the run-time's pool and waits for it; a
// task that ends without a result (it threw, or was dropped) is a failure.
Result<PathSet> extract_on_pool(AppHandle& app, const ShardExtraction& extract, const fs::path& instance,
                                const fs::path& archive, std::vector<PackFile> listed, std::vector<PackFile> wanted) {
  auto done = std::make_shared<std::promise<Result<PathSet>>>();
  auto result = done->get_future();
  // The task owns its paths and lists; it is mutable so that the lists can be moved on into the
  // extraction instead of copied.
  auto task = [done, extract, instance, archive, listed = std::move(listed), wanted = std::move(wanted)]() mutable {
    try {
      done->set_value(extract(instance, archive, std::move(listed), std::move(wanted)));
    } catch (...) {
      // An exception must not leave the task; it travels through the future and is turned into an
      // error text where the result is taken.
      done->set_exception(std::current_exception());
    }
  };
  if (app.runtime) app.runtime->spawn(std::move(task));
  else task();  // a bare handle without a run-time: in place
  try {
    return result.get();
  } catch (const std::exception& e) {
    return fail("Asset shard extraction task failed: {}", e.what());
  } catch (...) {
    return fail_text("Asset shard extraction task failed: unknown failure");
  }
}

// Download and extraction of one archive; the first error is the answer.
Result<PathSet> install_archive(ShardStageContext& ctx, const ShardStageHooks& hooks, const AssetShard& shard,
                                std::vector<PackFile> listed, std::vector<PackFile> wanted) {
  // The download runs on the calling thread; only the extraction goes to the pool.
  auto archive = download_asset_shard(ctx.download, ctx.instance, shard);
  if (!archive) return std::move(archive).take_error();
  return extract_on_pool(ctx.app, hooks.extract, ctx.instance, *archive, std::move(listed), std::move(wanted));
}

void install_grouped(ShardStageContext& ctx, const ShardStageHooks& hooks, const std::vector<AssetShard>& shards,
                     const AssetMap& assets, const std::unordered_set<std::string>& to_fetch, PathSet& installed) {
  for (const auto& shard : shards) {
    std::vector<std::string> wanted_paths;
    // The cursor carries the position from one call to the next, so the shard's paths are walked
    // once.
    std::size_t cursor = 0;
    while (auto p = next_path_in_set(shard.file_paths, to_fetch, cursor)) wanted_paths.push_back(std::move(*p));
    // An archive with nothing left to fetch is not downloaded at all.
    if (wanted_paths.empty()) continue;
    // The extraction gets all files of the shard as listed, not just the wanted ones, because it
    // refuses an archive with an entry outside that list.
    auto got = install_archive(ctx, hooks, shard, collect_files_by_path(shard.file_paths, assets),
                               collect_files_by_path(wanted_paths, assets));
    if (got) {
      installed.insert(got->begin(), got->end());
      continue;
    }
    // A failed archive adds nothing to the installed set, even if some of its files are already in
    // place, so all its wanted files stay on the fetch list. The loop then goes on to the next
    // shard. For part 2 the page sees the path "assets/objects/part-2".
    emit_download_file_status(ctx.app, fmt::format("{}part-{}", kAssetShardStatusPath, shard.part_index),
                              kAssetShardFallback);
    hooks.diagnostic(fmt::format("Asset shard fallback for part {}: {}", shard.part_index, got.error()));
  }
}

void install_legacy(ShardStageContext& ctx, const ShardStageHooks& hooks, const AssetShard& shard,
                    std::vector<PackFile> to_fetch, PathSet& installed) {
  // A legacy shard names no files, so the asset objects of the whole manifest are what its archive
  // may carry.
  std::vector<PackFile> listed;
  std::size_t cursor = 0;
  while (auto f = next_asset_object_file(ctx.manifest.files, cursor)) listed.push_back(std::move(*f));
  auto got = install_archive(ctx, hooks, shard, std::move(listed), std::move(to_fetch));
  if (got) {
    installed.insert(got->begin(), got->end());
    return;
  }
  emit_download_file_status(ctx.app, kAssetShardStatusPath, kAssetShardFallback);
  hooks.diagnostic(fmt::format("Legacy asset shard fallback: {}", got.error()));
}

// Takes the installed files off the fetch list and counts each of them.
void finish(ShardStageContext& ctx, const PathSet& installed) {
  // Without an installed file neither progress nor the closing "done" status is sent.
  if (installed.empty()) return;
  auto& fetch = ctx.fetch;
  fetch.erase(std::remove_if(fetch.begin(), fetch.end(), [&](const PackFile* f) { return installed.contains(f->path); }),
              fetch.end());
  // The keys are views into the manifest's own path strings, so the manifest must stay unchanged
  // while this map is in use. For a repeated path emplace keeps the first entry.
  std::unordered_map<std::string_view, const PackFile*> first_entry;
  for (const auto& f : ctx.manifest.files) first_entry.emplace(f.path, &f);
  for (const auto& path : installed) {
    auto it = first_entry.find(path);
    if (it == first_entry.end()) continue;
    // fetch_add returns the value from before the addition, so the file or its size is added once
    // more to get the new total: 1000 bytes done and a file of 500 report 1500.
    const std::uint64_t files = ctx.counters.files_done.fetch_add(1) + 1;
    const std::uint64_t bytes = ctx.counters.bytes_done.fetch_add(it->second->size) + it->second->size;
    emit_download_progress(ctx.app, DownloadProgress{files, ctx.total_files, path, byte_percent(bytes, ctx.total_bytes),
                                                     std::min(bytes, ctx.total_bytes), ctx.total_bytes});
  }
  emit_download_file_status(ctx.app, kAssetShardStatusPath, kAssetShardDone);
}

}  // namespace

ShardStageHooks default_shard_stage_hooks() {
  ShardStageHooks hooks;
  hooks.diagnostic = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  hooks.extract = [](const fs::path& instance, const fs::path& archive, std::vector<PackFile> listed,
                     std::vector<PackFile> wanted) {
    return extract_asset_shard_archive(instance, archive, std::move(listed), std::move(wanted));
  };
  return hooks;
}

Result<fs::path> download_asset_shard(const DownloadEnv& env, const fs::path& instance, const AssetShard& shard) {
  if (shard.size > kAssetShardMaxSize)
    return fail("Asset shard {} exceeds 90 MB limit: {} bytes", shard.id, shard.size);
  DownloadJob job{instance, asset_shard_pack_file(shard), 1, shard.size};
  DownloadCounters own_counters;  // archive bytes never enter the sync's progress
  VM_TRY(download_pack_file(env, job, own_counters));
  return resolve_manifest_path(instance, job.file.path);
}

void install_asset_shards(ShardStageContext& ctx, const ShardStageHooks& given) {
  ShardStageHooks hooks = given;
  // The hooks are filled in one by one, so a caller may replace just one of them.
  if (!hooks.diagnostic || !hooks.extract) {
    ShardStageHooks defaults = default_shard_stage_hooks();
    if (!hooks.diagnostic) hooks.diagnostic = std::move(defaults.diagnostic);
    if (!hooks.extract) hooks.extract = std::move(defaults.extract);
  }
  std::vector<PackFile> to_fetch = asset_files_to_fetch(ctx.fetch);
  if (!asset_shard_stage_applies(to_fetch)) return;
  const AssetMap assets = map_asset_object_files(ctx.manifest.files);
  std::unordered_set<std::string> to_fetch_paths;
  for (const auto& f : to_fetch) to_fetch_paths.insert(f.path);
  PathSet installed;

  if (has_grouped_asset_shards(ctx.manifest)) {
    auto plan = plan_grouped_asset_shards(ctx.manifest, assets);
    // One bad shard rejects the whole group; the legacy route is not tried after that.
    if (!plan) {
      emit_download_file_status(ctx.app, kAssetShardStatusPath, kAssetShardFallback);
      hooks.diagnostic(fmt::format("Asset shard metadata fallback: {}", plan.error()));
    } else {
      install_grouped(ctx, hooks, *plan, assets, to_fetch_paths, installed);
    }
  } else if (auto legacy = find_legacy_asset_shard(ctx.manifest)) {
    install_legacy(ctx, hooks, *legacy, std::move(to_fetch), installed);
  } else {
    emit_download_file_status(ctx.app, kAssetShardStatusPath, kAssetShardUnavailable);
  }
  finish(ctx, installed);
}

}  // namespace vm::packs
