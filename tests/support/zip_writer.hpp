#pragma once
// A small ZIP writer for test fixtures: every header field can be bent
// (flags, listed sizes, CRC, ZIP64, local record order), and each method's
// raw stream comes from the real library (zlib, libbz2, liblzma, libzstd) or,
// for Deflate64, from the hand-built encoder below.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::test {

using ByteVec = std::vector<std::uint8_t>;

ByteVec bytes_of(std::string_view text);
// Deterministic pseudo-random bytes (xorshift), incompressible.
ByteVec random_bytes(std::size_t n, std::uint64_t seed);
// Compressible text-like bytes.
ByteVec text_bytes(std::size_t n, std::uint64_t seed);
std::uint32_t crc32_of(std::span<const std::uint8_t> data);

// The raw stream of a ZIP method: 0 stored, 8 deflate, 9 Deflate64 (the
// greedy encoder below), 12 bzip2, 14 LZMA (with end marker), 93 Zstandard,
// 95 XZ.
ByteVec zip_compress(std::uint16_t method, std::span<const std::uint8_t> data);
// ZIP's LZMA layout; without the end marker the size must come from the header.
ByteVec zip_lzma(std::span<const std::uint8_t> data, bool end_marker, std::uint32_t dict_size = 1u << 20);

// Hand-built deflate / Deflate64 streams, token by token.
class DeflateBuilder {
 public:
  explicit DeflateBuilder(bool deflate64 = true) : deflate64_(deflate64) {}

  DeflateBuilder& stored(std::span<const std::uint8_t> data, bool final = false);
  // A block whose codes are the fixed ones, or a dynamic block: literals
  // and matches follow, then end_block().
  DeflateBuilder& begin_fixed(bool final = false);
  DeflateBuilder& begin_dynamic(bool final = false);
  DeflateBuilder& literal(std::uint8_t byte);
  DeflateBuilder& literals(std::span<const std::uint8_t> data);
  // Deflate64 sends lengths over 258 (up to 65,538) with code 285 and 16
  // extra bits; use_285 forces that code for a shorter length too.
  DeflateBuilder& match(std::uint32_t length, std::uint32_t distance, bool use_285 = false);
  DeflateBuilder& end_block();
  // Escapes for broken streams: a literal/length or distance symbol in the
  // current block's code, or plain bits (least significant first).
  DeflateBuilder& litlen_symbol(unsigned symbol);
  DeflateBuilder& distance_symbol(unsigned symbol);
  DeflateBuilder& raw_bits(std::uint32_t value, unsigned count);
  ByteVec finish();

 private:
  void put_bits(std::uint32_t value, unsigned count);
  void put_code(std::uint32_t code, unsigned length);  // Huffman codes go most significant bit first
  void set_codes(const std::vector<std::uint8_t>& litlen, const std::vector<std::uint8_t>& dist);

  bool deflate64_;
  ByteVec out_;
  std::uint64_t acc_ = 0;
  unsigned nbits_ = 0;
  std::vector<std::uint8_t> lit_len_, dist_len_;
  std::vector<std::uint32_t> lit_code_, dist_code_;
};

// Greedy LZ77 over a 64 KiB window in fixed-Huffman Deflate64 blocks.
ByteVec deflate64_compress(std::span<const std::uint8_t> data);

struct ZipTestEntry {
  std::string name;  // stored bytes of the name
  ByteVec data;      // uncompressed content; the CRC and sizes come from it
  std::uint16_t method = 0;
  std::optional<ByteVec> raw;  // the compressed stream; default zip_compress(method, data)
  std::uint16_t flags = 0;     // general-purpose bits; bit 3 adds a data descriptor
  std::optional<std::uint32_t> crc32;
  std::optional<std::uint64_t> size;  // listed uncompressed size
  bool zip64 = false;                 // sizes and offset in ZIP64 extra fields
  ByteVec extra;                      // further extra-field bytes, in both headers
};

struct ZipTestLayout {
  std::vector<std::size_t> local_order;  // order of the local records; default the entries' order
  bool zip64_end = false;                // ZIP64 end record and locator
};

// Central directory in the entries' order.
ByteVec build_zip(const std::vector<ZipTestEntry>& entries, const ZipTestLayout& layout = {});
// A WinZip AES extra field (0x9901) naming the real method.
ByteVec aes_extra_field(std::uint16_t real_method);

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace vm::test
