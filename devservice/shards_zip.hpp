#pragma once
// The fake service's ZIP writer for asset archives: stored entries (method
// 0) with UTF-8 names, local records in entry order, one central directory.
// Stored data needs no compression library, and the launcher's reader
// treats every method alike once an entry is open.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vm::devservice {

struct ShardZipEntry {
  std::string name;
  std::string data;
};

std::uint32_t shard_crc32(std::string_view data);

// The archive's bytes; an error when it would need ZIP64 (more than 65,535
// entries or 4 GiB).
Result<std::string> build_stored_zip(const std::vector<ShardZipEntry>& entries);

}  // namespace vm::devservice
