/*
 * Turns a list of named byte strings into a ZIP archive held in memory. build_stored_zip walks the
 * entries once, adding a local record to the output and the matching central record to a second
 * buffer, which is then placed behind the local records and closed by the end record. Numbers go
 * through put16 and put32, which write the low byte first whatever the host's byte order.
 */
#include "devservice/shards_zip.hpp"

#include <array>
#include <limits>

namespace vm::devservice {
namespace {

constexpr std::uint16_t kVersion = 20;     // 2.0: stored and folders
constexpr std::uint16_t kUtf8Names = 0x0800;  // general-purpose bit 11
// A fixed time and date make equal entries give equal bytes, so an archive's digest is repeatable.
constexpr std::uint16_t kDosTime = 0;
// Day in bits 0-4, month in bits 5-8, years since 1980 above: (1 << 5) | 1 is 33.
constexpr std::uint16_t kDosDate = (1 << 5) | 1;  // 1980-01-01

// Built on first use; C++ runs a local static's initialiser once, even with several threads.
const std::array<std::uint32_t, 256>& crc_table() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

}  // namespace

// Standard CRC-32, inverted at the start and the end: "123456789" gives 0xCBF43926 and empty data
// gives 0.
std::uint32_t shard_crc32(std::string_view data) {
  const auto& table = crc_table();
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

Result<std::string> build_stored_zip(const std::vector<ShardZipEntry>& entries) {
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  if (entries.size() > 0xffff) return fail("too many entries for a ZIP without ZIP64: {}", entries.size());
  std::string out;
  std::string central;
  for (const auto& e : entries) {
    if (e.name.size() > 0xffff) return fail("entry name too long: {}", e.name.size());
    if (e.data.size() > kMax32 || out.size() > kMax32) return fail_text("archive too large for a ZIP without ZIP64");
    // Taken before the local header is appended, since the central record must point at that
    // header's first byte.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = shard_crc32(e.data);
    const auto size = static_cast<std::uint32_t>(e.data.size());
    const auto name_len = static_cast<std::uint32_t>(e.name.size());

    put32(out, 0x04034b50);
    put16(out, kVersion);
    put16(out, kUtf8Names);
    put16(out, 0);  // stored
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, crc);
    put32(out, size);
    // Compressed and plain size are the same for stored data.
    put32(out, size);
    put16(out, name_len);
    put16(out, 0);
    out += e.name;
    out += e.data;

    put32(central, 0x02014b50);
    put16(central, (3u << 8) | kVersion);  // made by Unix
    put16(central, kVersion);
    put16(central, kUtf8Names);
    put16(central, 0);
    put16(central, kDosTime);
    put16(central, kDosDate);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, name_len);
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    // The upper half holds the Unix mode: a regular file with permissions 0644.
    put32(central, 0100644u << 16);
    put32(central, offset);
    central += e.name;
  }
  // Also covers the last entry, whose bytes were added after the check in the loop, and keeps both
  // casts below exact.
  if (out.size() + central.size() > kMax32) return fail_text("archive too large for a ZIP without ZIP64");
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  const auto cd_size = static_cast<std::uint32_t>(central.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, cd_size);
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

}  // namespace vm::devservice
