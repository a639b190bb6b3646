#pragma once
// The asset-archive stage of a sync: when enough asset objects are still to
// be fetched, the usable archives are downloaded one after another with the
// verified download, unpacked on the run-time's pool, and every installed
// file is taken off the fetch list and counted. Archives only save requests:
// whatever goes wrong ends in a fallback, the files concerned stay on the
// fetch list and are downloaded one by one, and the sync never fails here.
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "packs/download.hpp"
#include "packs/pack_records.hpp"
#include "packs/sync.hpp"

namespace vm::packs {

namespace fs = std::filesystem;

// The "download:file" path and statuses the stage sends of its own.
inline constexpr const char* kAssetShardStatusPath = "assets/objects/";
inline constexpr const char* kAssetShardDone = "asset_shard_done";
inline constexpr const char* kAssetShardFallback = "asset_shard_fallback";
inline constexpr const char* kAssetShardUnavailable = "asset_shard_unavailable";

using ShardExtraction = std::function<Result<std::set<std::string>>(
    const fs::path& instance, const fs::path& archive, std::vector<PackFile> listed, std::vector<PackFile> wanted)>;

// What the stage needs besides the sync's context; a hook left empty gets
// the production one.
struct ShardStageHooks {
  // One line for standard error (without its line feed).
  std::function<void(const std::string& line)> diagnostic;
  // Unpacks one archive; runs as a task on the pool for blocking work.
  ShardExtraction extract;
};
ShardStageHooks default_shard_stage_hooks();

// The archive's full path once its download verified it, or the download's
// error text; an archive above the size limit is refused before any request.
Result<fs::path> download_asset_shard(const DownloadEnv& env, const fs::path& instance, const AssetShard& shard);

// The stage itself; it has no error result. Its effects: installed files, a
// shorter fetch list (the other entries keep their order), higher counters,
// events to the page and diagnostic lines.
void install_asset_shards(ShardStageContext& ctx, const ShardStageHooks& hooks);
inline void install_asset_shards(ShardStageContext& ctx) { install_asset_shards(ctx, default_shard_stage_hooks()); }

}  // namespace vm::packs
