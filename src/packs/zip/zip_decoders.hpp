#pragma once
// Decoders for the ZIP methods that libzip leaves to us, each over the
// entry's raw (still compressed) stream: LZMA (14) and XZ (95) with liblzma,
// Zstandard (93) with libzstd. Deflate64 (9) is in deflate64.hpp.
//
// Memory is bounded by kZipDecoderMemoryLimit: an LZMA dictionary is cut to
// the entry's size (no match can reach further back than that), XZ runs under
// that memory limit and Zstandard under kZipZstdWindowLogMax.
#include <cstdint>
#include <memory>

#include "packs/zip/zip_stream.hpp"

namespace vm::packs {

// ZIP's LZMA layout: 2-byte encoder version, 2-byte properties size (5),
// the 5 LZMA properties, then raw LZMA1 data with or without an end marker.
// The decoder stops at uncompressed_size, where an end marker may follow.
std::unique_ptr<ZipStreamDecoder> make_zip_lzma_decoder(ZipRawSource source,
                                                        std::uint64_t uncompressed_size);
// One or more .xz streams.
std::unique_ptr<ZipStreamDecoder> make_xz_decoder(ZipRawSource source);
// One or more Zstandard frames.
std::unique_ptr<ZipStreamDecoder> make_zstd_decoder(ZipRawSource source);

}  // namespace vm::packs
