/*
 * Decides, without touching disk or network, which asset archives of a manifest may be used and
 * whether using them pays off. The grouped plan checks the shards one after another against the
 * manifest's asset entries, carrying the expected part count and the paths already claimed from
 * shard to shard, and hands them back in part order. A legacy shard is instead matched against the
 * asset set as a whole. An accepted shard is finally described as an ordinary pack file, so the
 * normal download can fetch it.
 */
#include "packs/shard_plan.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "packs/fingerprints.hpp"
#include "packs/install_layout.hpp"

namespace vm::packs {
namespace {

// These two overloads let one template search both a list of entries and a list of pointers to
// entries; the pointers must not be null.
const PackFile& deref(const PackFile& f) { return f; }
const PackFile& deref(const PackFile* f) { return *f; }

template <typename List>
std::optional<PackFile> next_asset_in(const List& list, std::size_t& cursor) {
  while (cursor < list.size()) {
    // The cursor moves past the entry before it is tested, so after a match the next call starts
    // behind it and a caller's loop comes to an end.
    const PackFile& f = deref(list[cursor++]);
    if (is_asset_object_path(f.path)) return f;
  }
  return std::nullopt;
}

bool kind_and_prefix_ok(const AssetShard& shard) {
  return shard.kind == kAssetShardKind && shard.path_prefix == kAssetObjectsPrefix;
}

// The ten checks of one grouped shard, in order; `claimed` collects the
// paths of the shards checked so far.
Status check_grouped_shard(const AssetShard& shard, const AssetMap& assets, const std::string& group_fingerprint,
                           std::optional<std::uint32_t>& expected_parts, std::unordered_set<std::string>& claimed) {
  if (!kind_and_prefix_ok(shard)) return fail("Unexpected asset shard kind/prefix: {}", shard.id);
  if (shard.size > kAssetShardMaxSize) return fail("Asset shard exceeds 90 MB limit: {}", shard.id);
  // Part indexes count from zero: with a part_count of 3 the indexes 0, 1 and 2 pass and 3 is
  // refused.
  if (shard.part_count < 1 || shard.part_index >= shard.part_count)
    return fail("Invalid asset shard part index: {}", shard.id);
  // The first shard checked sets the part count that the later ones must repeat.
  if (!expected_parts) expected_parts = shard.part_count;
  if (shard.part_count != *expected_parts) return fail_text("Asset shard part_count mismatch");
  if (shard.group_fingerprint != group_fingerprint) return fail("Asset shard group fingerprint mismatch: {}", shard.id);
  if (shard.file_count != shard.file_paths.size()) return fail("Asset shard file_count mismatch: {}", shard.id);
  std::unordered_set<std::string> own;
  for (const auto& path : shard.file_paths) {
    // This test has to come before the one on `claimed`, which also holds this shard's own earlier
    // paths and would report a repeat inside one shard as a clash between two.
    if (!own.insert(path).second) return fail("Duplicate asset path inside shard: {}", path);
    if (!claimed.insert(path).second) return fail("Asset path is present in multiple shards: {}", path);
    if (!assets.contains(path)) return fail("Asset shard references unknown file: {}", path);
  }
  // By now each path is known to be in `assets`, so the collected list is complete and the
  // fingerprint covers exactly the files the shard names.
  if (shard.files_fingerprint != assets_fingerprint(collect_files_by_path(shard.file_paths, assets)))
    return fail("Asset shard subset fingerprint mismatch: {}", shard.id);
  return {};
}

}  // namespace

std::optional<PackFile> next_asset_object_file(const std::vector<PackFile>& list, std::size_t& cursor) {
  return next_asset_in(list, cursor);
}

std::optional<PackFile> next_asset_object_file(const std::vector<const PackFile*>& list, std::size_t& cursor) {
  return next_asset_in(list, cursor);
}

std::optional<std::string> next_path_in_set(const std::vector<std::string>& paths,
                                            const std::unordered_set<std::string>& set, std::size_t& cursor) {
  while (cursor < paths.size()) {
    const std::string& p = paths[cursor++];
    if (set.contains(p)) return p;
  }
  return std::nullopt;
}

// The result follows the order of `paths`; a path that is not in the map is skipped without an
// error, so the result can be shorter.
std::vector<PackFile> collect_files_by_path(const std::vector<std::string>& paths, const AssetMap& assets) {
  std::vector<PackFile> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    auto it = assets.find(p);
    if (it != assets.end()) out.push_back(it->second);
  }
  return out;
}

void sort_shards_by_part_index(std::vector<AssetShard>& shards) {
  std::stable_sort(shards.begin(), shards.end(),
                   [](const AssetShard& a, const AssetShard& b) { return a.part_index < b.part_index; });
}

std::vector<PackFile> asset_files_to_fetch(const std::vector<const PackFile*>& fetch) {
  std::vector<PackFile> out;
  std::size_t cursor = 0;
  while (auto f = next_asset_object_file(fetch, cursor)) out.push_back(std::move(*f));
  return out;
}

// Enough files or enough bytes will do. `total` stays below the byte threshold, so the subtraction
// cannot wrap. With a threshold of 100 and sizes 60, 30 and 20, the room left is 100, then 40,
// then 10, and the third file reaches it.
bool asset_shard_stage_applies(const std::vector<PackFile>& assets_to_fetch) {
  if (assets_to_fetch.size() >= kAssetShardMinFiles) return true;
  if (assets_to_fetch.empty()) return false;
  std::uint64_t total = 0;
  for (const auto& f : assets_to_fetch) {
    // Saturating: a sum past the largest value is surely past the threshold.
    if (f.size >= kAssetShardMinBytes - total) return true;
    total += f.size;
  }
  return false;
}

bool has_grouped_asset_shards(const PackManifest& manifest) {
  return std::any_of(manifest.asset_shards.begin(), manifest.asset_shards.end(),
                     [](const AssetShard& s) { return !s.file_paths.empty(); });
}

Result<std::vector<AssetShard>> plan_grouped_asset_shards(const PackManifest& manifest, const AssetMap& assets) {
  const std::string group_fingerprint = assets_fingerprint(manifest.files);
  std::optional<std::uint32_t> expected_parts;
  std::unordered_set<std::string> claimed;
  std::vector<AssetShard> accepted;
  for (const auto& shard : manifest.asset_shards) {
    // A shard without paths is no part of the group and does not count towards its parts.
    if (shard.file_paths.empty()) continue;
    VM_TRY(check_grouped_shard(shard, assets, group_fingerprint, expected_parts, claimed));
    accepted.push_back(shard);
  }
  // Two accepted shards that both state a part_count of 3 fail here. A non-empty list means a
  // shard was checked, so the expected count is set before it is read.
  if (!accepted.empty() && accepted.size() != *expected_parts)
    return fail_text("Asset shard part_count does not match shard list");
  sort_shards_by_part_index(accepted);
  return accepted;
}

std::optional<AssetShard> find_legacy_asset_shard(const PackManifest& manifest) {
  const std::string fingerprint = assets_fingerprint(manifest.files);
  std::uint64_t count = 0;
  for (const auto& f : manifest.files)
    if (is_asset_object_path(f.path)) ++count;
  // The first shard whose file count and fingerprint both match the manifest's asset set is taken;
  // one that covers only part of the set does not match.
  for (const auto& shard : manifest.asset_shards) {
    if (kind_and_prefix_ok(shard) && shard.file_count == count && shard.files_fingerprint == fingerprint) return shard;
  }
  return std::nullopt;
}

std::string asset_shard_archive_path(const AssetShard& shard) {
  // The index is padded to at least three digits: id "abc" with part 7 gives
  // ".asset_shards/abc-assets_objects_007.zip".
  return fmt::format(".asset_shards/{}-assets_objects_{:03}.zip", shard.id, shard.part_index);
}

PackFile asset_shard_pack_file(const AssetShard& shard) {
  PackFile f;
  f.id = shard.id;
  f.pack_id = shard.pack_id;
  f.path = asset_shard_archive_path(shard);
  f.file_type = kAssetShardFileType;
  f.sha256 = shard.sha256;
  f.size = shard.size;
  f.verify_always = true;
  f.admin_optional = false;
  f.requires_auth = shard.requires_auth;
  f.download_url = shard.download_url;
  return f;
}

}  // namespace vm::packs
