#pragma once
// Ed25519 signatures over a manifest's file list and asset-archive list. The
// signed texts are sorted lines joined by line feeds; version 2 of each list
// carries more fields than version 1 and wins when present.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding.hpp"
#include "core/result.hpp"
#include "packs/pack_records.hpp"

namespace vm::packs {

// The verifying key as hex text (64 digits, the compressed point of RFC 8032).
// Production code passes the build's key; tests pass their own.
struct VerifyingKey {
  std::string hex;
};
VerifyingKey build_verifying_key();

// Either letter case; none on odd length or a non-hex digit.
std::optional<Bytes> decode_hex(std::string_view text);

// The signed texts.
std::string signed_file_text(const std::vector<PackFile>& files, int version);
Result<std::string> signed_shard_text(const std::vector<AssetShard>& shards, int version);
// file_paths of one shard sorted by bytes, as a compact JSON array.
std::string canonical_path_array(std::vector<std::string> paths);

Status verify_pack_manifest_signature(const PackManifest& manifest, const VerifyingKey& key);
Status verify_signed_file_lines(const std::vector<PackFile>& files, std::string_view signature, int version,
                                const VerifyingKey& key);
Status verify_asset_shards_signature(const PackManifest& manifest, const VerifyingKey& key);

}  // namespace vm::packs
