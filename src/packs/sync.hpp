#pragma once
// `download_pack`: brings one pack's instance folder in line with its signed
// manifest. A fast road when the manifest fingerprint equals the one recorded
// by the last completed sync, a full road otherwise; dropped files removed,
// missing or wrong files fetched (largest first, a bounded number at once),
// unlisted files pruned, and only then the cache and the hash file recorded.
//
// One sync per instance folder runs at a time (a second waits). A full road
// removes the hash file before it changes anything, and a failed run leaves
// none behind, so no record ever vouches for files a run changed. When a
// download fails, the downloads still going are cancelled and awaited before
// the answer: no writer outlives its run. A run whose files cannot be
// flushed answers that failure and writes no records.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "packs/download.hpp"
#include "packs/fingerprints.hpp"
#include "packs/pack_records.hpp"
#include "packs/signatures.hpp"

namespace vm::packs {

namespace fs = std::filesystem;

inline constexpr const char* kAllFilesUpToDate = "Все файлы актуальны";

// What the asset-archive stage gets: it may take files off `fetch` (those it
// installed), counting each into the counters. It never fails the sync.
struct ShardStageContext {
  AppHandle& app;
  const DownloadEnv& download;
  const fs::path& instance;
  const PackManifest& manifest;
  std::vector<const PackFile*>& fetch;
  DownloadCounters& counters;
  std::uint64_t total_files;
  std::uint64_t total_bytes;
};
using AssetShardStage = std::function<void(ShardStageContext&)>;

// Everything the sync takes from outside; production values come from
// sync_deps_for(app), tests build their own.
struct SyncDeps {
  std::function<Result<PackManifest>(AppHandle&, const std::string& pack_id, const std::vector<std::string>& ids)>
      fetch_manifest;
  std::function<void(AppHandle&, PackManifest&)> rewrite_urls;
  VerifyingKey key;
  DownloadEnv download;
  AssetShardStage asset_shards;  // empty: asset files are fetched one by one
  std::size_t concurrency = kDownloadConcurrency;
};

Status download_pack(AppHandle& app, const SyncDeps& deps, const std::string& pack_id,
                     const std::vector<std::string>& optional_file_ids);

// Paths of the manifest files, for membership tests.
std::unordered_set<std::string> collect_manifest_path_set(const std::vector<PackFile>& files);
// Size descending, then path ascending (bytes), then manifest order.
std::vector<const PackFile*> sort_download_order(std::vector<const PackFile*> fetch);

}  // namespace vm::packs
