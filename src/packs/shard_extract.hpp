#pragma once
// Installs the wanted asset objects of one downloaded asset-shard archive.
// Nothing in the archive is trusted: every entry name is checked, every entry
// must be a listed file and occur once, and each installed file is streamed
// into its ".part" sibling with its size capped and its SHA-256 computed on
// the way, verified against the manifest, and only then moved into place.
// Synchronous and blocking; the shard stage runs it on the blocking pool.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "packs/pack_records.hpp"

namespace vm::packs {

inline constexpr std::size_t kShardCopyBuffer = 65536;

// listed: the files the archive may carry (later entries of one path win);
// wanted: those of them to install. The result is the installed manifest
// paths, equal to the wanted paths; the first problem ends the extraction
// with its text, leaving the files installed before it in place.
Result<std::set<std::string>> extract_asset_shard_archive(const std::filesystem::path& instance_dir,
                                                          const std::filesystem::path& archive,
                                                          std::vector<PackFile> listed,
                                                          std::vector<PackFile> wanted);

}  // namespace vm::packs
