#pragma once
// Which asset archives a sync may use. A pack's asset objects can come as
// grouped archives (each names its files; the parts of one group must agree
// with each other) or as one legacy archive that covers every asset object.
// Nothing here downloads or touches the disk: these are the rules that decide
// whether the archive stage runs at all and which archives it trusts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/result.hpp"
#include "packs/pack_records.hpp"

namespace vm::packs {

inline constexpr std::size_t kAssetShardMinFiles = 100;
inline constexpr std::uint64_t kAssetShardMinBytes = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kAssetShardMaxSize = 90'000'000;  // decimal, exactly this is accepted
inline constexpr const char* kAssetShardKind = "assets_objects_zip_v1";
inline constexpr const char* kAssetShardFileType = "asset_shard";

// Asset-object path -> that manifest file (later entries of one path win).
using AssetMap = std::unordered_map<std::string, PackFile>;

// The next asset object of `list` from `cursor` on, as a copy; the cursor
// moves past it. None when the list has no more.
std::optional<PackFile> next_asset_object_file(const std::vector<PackFile>& list, std::size_t& cursor);
std::optional<PackFile> next_asset_object_file(const std::vector<const PackFile*>& list, std::size_t& cursor);
// The next path of `paths` from `cursor` on that `set` holds, as a copy.
std::optional<std::string> next_path_in_set(const std::vector<std::string>& paths,
                                            const std::unordered_set<std::string>& set, std::size_t& cursor);
// Copies of the map's files named by `paths`, in that order; unknown paths skipped.
std::vector<PackFile> collect_files_by_path(const std::vector<std::string>& paths, const AssetMap& assets);
// By part_index ascending; equal indexes keep their order.
void sort_shards_by_part_index(std::vector<AssetShard>& shards);

// The asset objects of a fetch list, in its order.
std::vector<PackFile> asset_files_to_fetch(const std::vector<const PackFile*>& fetch);
// The stage runs from 100 asset files on, or from 64 MiB with at least one.
bool asset_shard_stage_applies(const std::vector<PackFile>& assets_to_fetch);

// True when at least one shard names its files: the grouped layout applies.
bool has_grouped_asset_shards(const PackManifest& manifest);
// The accepted grouped shards in part order (possibly none), or the text of
// the first check that failed. Shards without file_paths are ignored.
Result<std::vector<AssetShard>> plan_grouped_asset_shards(const PackManifest& manifest, const AssetMap& assets);
// The first shard whose kind and prefix are right and whose file count and
// fingerprint cover all of the manifest's asset objects.
std::optional<AssetShard> find_legacy_asset_shard(const PackManifest& manifest);

// ".asset_shards/{id}-assets_objects_{part:03}.zip", relative to the instance.
std::string asset_shard_archive_path(const AssetShard& shard);
// How the archive is described to the verified download.
PackFile asset_shard_pack_file(const AssetShard& shard);

}  // namespace vm::packs
