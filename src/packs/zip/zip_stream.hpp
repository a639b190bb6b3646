#pragma once
// The pull-style stream shape shared by the ZIP entry decoders: a decoder
// pulls compressed bytes from a source as it needs them and hands out
// uncompressed bytes in caller-sized pieces, so no entry is ever held whole.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "core/result.hpp"

namespace vm::packs {

// Fills up to out.size() bytes of compressed input; 0 means the input ended.
using ZipRawSource = std::function<Result<std::size_t>(std::span<std::uint8_t> out)>;

class ZipStreamDecoder {
 public:
  virtual ~ZipStreamDecoder() = default;
  // Writes up to out.size() uncompressed bytes (at least one when out is not
  // empty, unless the stream has ended); 0 means the stream ended cleanly.
  // Errors are sticky: every later call gives the same error.
  virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

// Memory that one entry's decoder may use (LZMA/XZ dictionaries, Zstandard
// window). Archives made with the usual presets stay far below it.
inline constexpr std::uint64_t kZipDecoderMemoryLimit = 128ull << 20;
inline constexpr int kZipZstdWindowLogMax = 27;  // 128 MiB

}  // namespace vm::packs
