#pragma once
// The four records of the pack API: a pack list entry, a whole pack manifest,
// one pack file and one asset archive. Each is declared once; the strict
// reader and the writer both come from that declaration (core/record.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace vm::packs {

// What a pack list entry and a whole manifest both say of a pack. Their
// field lists put it in two runs: the head, then each record's own fields
// (the manifest's launch fields), then the tail.
struct PackFields {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string mc_version;
  std::optional<std::string> forge_version;
  std::uint8_t java_version = 0;
  std::string server_address;
  std::uint16_t server_port = 0;
  std::uint32_t min_ram = 0;
  std::uint32_t rec_ram = 0;
  bool is_active = false;
  bool is_dev = false;
  bool can_download = true;

  static auto head_fields() {
    using R = PackFields;
    return std::tuple{rec::required("id", &R::id),
                      rec::required("name", &R::name),
                      rec::nullable("description", &R::description),
                      rec::required("mc_version", &R::mc_version),
                      rec::nullable("forge_version", &R::forge_version),
                      rec::required("java_version", &R::java_version),
                      rec::required("server_address", &R::server_address),
                      rec::required("server_port", &R::server_port)};
  }
  static auto tail_fields() {
    using R = PackFields;
    return std::tuple{rec::required("min_ram", &R::min_ram),
                      rec::required("rec_ram", &R::rec_ram),
                      rec::required("is_active", &R::is_active),
                      rec::with_default("is_dev", &R::is_dev, false),
                      rec::with_default("can_download", &R::can_download, true)};
  }
};

struct PackSummary : PackFields {
  static constexpr const char* kRecordName = "PackSummary";
  static auto fields() { return std::tuple_cat(head_fields(), tail_fields()); }
};

struct PackFile {
  std::string id;
  std::string pack_id;
  std::string path;       // relative, "/" separators; checked before use
  std::string file_type;  // "client" and "library" files form the class path
  std::string sha256;     // lower-case hex, compared byte for byte
  std::uint64_t size = 0;
  bool verify_always = false;
  bool admin_optional = false;
  bool requires_auth = false;
  std::string download_url;

  static constexpr const char* kRecordName = "PackFile";
  static auto fields() {
    using R = PackFile;
    return std::tuple{rec::required("id", &R::id),
                      rec::required("pack_id", &R::pack_id),
                      rec::required("path", &R::path),
                      rec::required("file_type", &R::file_type),
                      rec::required("sha256", &R::sha256),
                      rec::required("size", &R::size),
                      rec::with_default("verify_always", &R::verify_always, false),
                      rec::with_default("admin_optional", &R::admin_optional, false),
                      rec::with_default("requires_auth", &R::requires_auth, false),
                      rec::required("download_url", &R::download_url)};
  }
};

struct AssetShard {
  std::string id;
  std::string pack_id;
  std::string kind;
  std::string path_prefix;
  std::string sha256;
  std::uint64_t size = 0;
  std::uint64_t file_count = 0;
  std::string files_fingerprint;
  std::uint32_t part_index = 0;
  std::uint32_t part_count = 1;
  std::string group_fingerprint;
  std::vector<std::string> file_paths;
  bool requires_auth = false;
  std::string download_url;

  static constexpr const char* kRecordName = "AssetShard";
  static auto fields() {
    using R = AssetShard;
    return std::tuple{rec::required("id", &R::id),
                      rec::required("pack_id", &R::pack_id),
                      rec::required("kind", &R::kind),
                      rec::required("path_prefix", &R::path_prefix),
                      rec::required("sha256", &R::sha256),
                      rec::required("size", &R::size),
                      rec::required("file_count", &R::file_count),
                      rec::required("files_fingerprint", &R::files_fingerprint),
                      rec::with_default("part_index", &R::part_index, 0u),
                      rec::with_default("part_count", &R::part_count, 1u),
                      rec::with_default("group_fingerprint", &R::group_fingerprint, std::string()),
                      rec::with_default("file_paths", &R::file_paths, std::vector<std::string>{}),
                      rec::with_default("requires_auth", &R::requires_auth, false),
                      rec::required("download_url", &R::download_url)};
  }
};

struct PackManifest : PackFields {
  std::string main_class;
  std::string jvm_args;   // JSON text of an argument list; parsed by the launch
  std::string game_args;  // likewise
  std::vector<PackFile> files;
  std::vector<AssetShard> asset_shards;
  std::optional<std::string> signature;     // hex Ed25519 over the file lines, version 1
  std::optional<std::string> signature_v2;  // version 2 (lines with the strict flag)
  std::string asset_shards_signature;       // empty plays the part of "none"
  std::string asset_shards_signature_v2;

  static constexpr const char* kRecordName = "PackManifest";
  static auto fields() {
    using R = PackManifest;
    return std::tuple_cat(
        head_fields(),
        std::tuple{rec::required("main_class", &R::main_class),
                   rec::required("jvm_args", &R::jvm_args),
                   rec::required("game_args", &R::game_args)},
        tail_fields(),
        std::tuple{rec::required("files", &R::files),
                   rec::with_default("asset_shards", &R::asset_shards, std::vector<AssetShard>{}),
                   rec::nullable("signature", &R::signature),
                   rec::nullable("signature_v2", &R::signature_v2),
                   rec::with_default("asset_shards_signature", &R::asset_shards_signature, std::string()),
                   rec::with_default("asset_shards_signature_v2", &R::asset_shards_signature_v2, std::string())});
  }
};

// Readers. The error is the strict reader's message ("missing field `x`",
// "duplicate field `x`", "invalid length ...", "invalid type ...").
Result<PackManifest> read_pack_manifest(std::string_view body);
Result<std::vector<PackFile>> read_pack_file_list(const Json& value);
Result<std::vector<AssetShard>> read_asset_shard_list(const Json& value);
Result<std::vector<PackSummary>> read_pack_summary_list(const Json& value);
Result<std::vector<PackFile>> parse_pack_file_list(std::string_view body);
Result<std::vector<PackSummary>> parse_pack_summary_list(std::string_view body);

// Writers of the answers to the page: every key, in declaration order,
// absent optionals as null.
Json write_pack_manifest(const PackManifest& manifest);
Json write_pack_file_list(const std::vector<PackFile>& files);
Json write_pack_summary_list(const std::vector<PackSummary>& packs);

}  // namespace vm::packs
