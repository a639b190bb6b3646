/*
 * Binds the general record reader and writer to the pack types, so callers need no templates, and
 * a body that does not fit its record comes back as a failed Result.
 */
#include "packs/pack_records.hpp"

namespace vm::packs {

Result<PackManifest> read_pack_manifest(std::string_view body) { return parse_record<PackManifest>(body); }

// The read_ functions for lists take JSON that is already parsed; their parse_ counterparts start
// from the body text.
Result<std::vector<PackFile>> read_pack_file_list(const Json& value) { return read_as<std::vector<PackFile>>(value); }

Result<std::vector<AssetShard>> read_asset_shard_list(const Json& value) {
  return read_as<std::vector<AssetShard>>(value);
}

Result<std::vector<PackSummary>> read_pack_summary_list(const Json& value) {
  return read_as<std::vector<PackSummary>>(value);
}

Result<std::vector<PackFile>> parse_pack_file_list(std::string_view body) {
  return parse_as<std::vector<PackFile>>(body);
}

Result<std::vector<PackSummary>> parse_pack_summary_list(std::string_view body) {
  return parse_as<std::vector<PackSummary>>(body);
}

Json write_pack_manifest(const PackManifest& manifest) { return write_record(manifest); }
Json write_pack_file_list(const std::vector<PackFile>& files) { return write_record(files); }
Json write_pack_summary_list(const std::vector<PackSummary>& packs) { return write_record(packs); }

}  // namespace vm::packs
