#pragma once
// Asset archives of the fake service: ZIP archives built from a pack's own
// asset objects, listed in its manifest as `AssetShard` objects (signed with
// the pack routes' test key together with the files) and served under
// "/pack-shards/{pack}/{id}/{part}".
//
// A test builds archives with add_asset_shards after putting its pack in,
// bends single archives with the ShardSpec fields, and shapes answers with
// script_shard_fault.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json.hpp"
#include "core/result.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/packs_routes.hpp"

namespace vm::devservice {

inline constexpr const char* kShardKind = "assets_objects_zip_v1";
inline constexpr const char* kShardPathPrefix = "assets/objects/";

// One archive: which asset objects of the pack it carries, and how it is
// described.
struct ShardSpec {
  std::string id = "assets";
  std::vector<std::string> paths;  // manifest paths of the pack's files
  bool grouped = true;             // false: legacy, no file_paths listed
  std::uint32_t part_index = 0;
  std::uint32_t part_count = 1;
  bool requires_auth = false;      // the route then wants a valid bearer token
  // Bends: entries whose bytes differ from the pack's file, entries the pack
  // does not list, and listed values instead of the archive's own.
  std::map<std::string, std::string> content_override;
  std::vector<std::pair<std::string, std::string>> extra_entries;
  std::optional<std::uint64_t> size_value;
  std::optional<std::string> sha256_text;
  Json patch = Json::object();  // members replacing the computed ones, last
};

// The pack's asset objects in manifest order, cut into `parts` grouped
// shards of nearly equal file counts (part i gets files i, i+parts, ...).
std::vector<ShardSpec> grouped_shard_specs(const PackSpec& pack, std::uint32_t parts, std::string id = "assets");
// One legacy shard of every asset object.
ShardSpec legacy_shard_spec(const PackSpec& pack, std::string id = "assets");

// The address of an archive under the API prefix.
std::string shard_archive_path(std::string_view pack_id, std::string_view shard_id, std::uint32_t part_index);

// Builds the archives, keeps them for the route, and sets the pack's
// asset_shards (replacing what it had) and puts the pack in PacksState.
// The service must be started (the addresses name its primary base).
Status add_asset_shards(DevService& service, PackSpec pack, const std::vector<ShardSpec>& shards);

class ShardsState {
 public:
  void put(std::string pack_id, std::string shard_id, std::uint32_t part, std::string archive, bool requires_auth);
  struct Archive {
    std::shared_ptr<const std::string> bytes;  // shared with the answers being sent
    bool requires_auth = false;
  };
  std::optional<Archive> get(std::string_view pack_id, std::string_view shard_id, std::uint32_t part) const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::map<std::tuple<std::string, std::string, std::uint32_t>, Archive> archives_;
};

// The next `times` requests for this archive get the fault instead.
void script_shard_fault(DevService& service, std::string_view pack_id, std::string_view shard_id,
                        std::uint32_t part_index, FileFault fault, int times = 1);

}  // namespace vm::devservice
