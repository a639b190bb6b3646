#pragma once
// An inflater for Deflate64 (ZIP method 9), which no system library decodes.
// Deflate64 is deflate with a 64 KiB window: length code 285 means base 3
// plus 16 extra bits (instead of 258), and distance codes 30 and 31 (base
// 32769 and 49153, 14 extra bits each) reach back up to 65,536 bytes. The
// same inflater decodes plain deflate, which lets it be checked against zlib.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "packs/zip/zip_stream.hpp"

namespace vm::packs {

enum class InflateVariant { deflate, deflate64 };

class Inflater final : public ZipStreamDecoder {
 public:
  Inflater(InflateVariant variant, ZipRawSource source);
  Result<std::size_t> read(std::span<std::uint8_t> out) override;

  // A canonical Huffman code: a direct table for short codes, a walk over
  // the per-length counts for the rest.
  struct Huffman {
    static constexpr unsigned kFastBits = 10;
    std::array<std::uint16_t, 1u << kFastBits> fast{};  // symbol << 4 | length; 0 = not here
    std::array<std::uint16_t, 16> count{};               // codes of each length
    std::array<std::uint16_t, 320> symbol{};             // symbols in code order
  };

 private:
  enum class State { header, stored, codes, done };

  bool fail(std::string what);
  bool truncated();
  bool refill();
  bool need(unsigned n);
  bool bits(unsigned n, std::uint32_t& value);
  bool decode(const Huffman& h, unsigned& symbol);
  bool next_byte(std::uint8_t& byte);
  bool read_block_header();
  bool read_dynamic_tables();
  void put(std::uint8_t byte) {
    window_[total_ & kWindowMask] = byte;
    ++total_;
  }

  static constexpr std::size_t kWindowSize = 65536;
  static constexpr std::uint64_t kWindowMask = kWindowSize - 1;

  InflateVariant variant_;
  ZipRawSource source_;
  std::unique_ptr<std::uint8_t[]> in_;  // neither buffer is zero-filled: a fresh pair per entry
  std::size_t in_pos_ = 0;
  std::size_t in_end_ = 0;
  bool in_eof_ = false;
  std::uint64_t bitbuf_ = 0;
  unsigned bitcnt_ = 0;

  State state_ = State::header;
  bool last_block_ = false;
  std::uint32_t stored_left_ = 0;
  std::uint32_t match_left_ = 0;
  std::uint32_t match_dist_ = 0;
  Huffman litlen_;
  Huffman dist_;

  std::unique_ptr<std::uint8_t[]> window_;
  std::uint64_t total_ = 0;
  std::optional<Error> error_;
};

std::unique_ptr<ZipStreamDecoder> make_deflate64_decoder(ZipRawSource source);

}  // namespace vm::packs
