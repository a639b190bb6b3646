// Each compression method through the ZIP reader: round trips, the listed
// size and CRC-32 checks, and the decoders' memory bounds.
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <string>

#include "packs/zip/zip_reader.hpp"
#include "support/zip_writer.hpp"

namespace vm::packs {
namespace {

using test::ByteVec;
using test::ZipTestEntry;

// The loops over this array cover round trips, listed sizes and CRC checks, so a method added here
// gets all three; the LZMA exceptions are spelled out in the tests.
const std::uint16_t kAllMethods[] = {kZipStored, kZipDeflate, kZipDeflate64, kZipBzip2, kZipLzma, kZipZstd, kZipXz};

// Collects an entry piece by piece through a buffer of the given size. If opening or copying
// fails, even at the final check, the caller gets the error and none of the bytes.
Result<ByteVec> read_entry(ZipArchive& zip, std::uint64_t index, std::size_t chunk = 65536) {
  auto entry = zip.open_entry(index);
  if (!entry) return std::move(entry).take_error();
  ByteVec out, buf(chunk);
  VM_TRY(copy_zip_entry(*entry, buf, [&](std::span<const std::uint8_t> piece) -> Status {
    out.insert(out.end(), piece.begin(), piece.end());
    return {};
  }));
  return out;
}

// The error of reading entry 0 of a one-entry archive to its end.
std::string read_error(const ZipTestEntry& e) {
  ByteVec bytes = test::build_zip({e});
  auto zip = ZipArchive::open_memory(bytes);
  // The prefix keeps a failure to open the archive from matching an expected decoder message.
  if (!zip) return "open: " + zip.error();
  auto out = read_entry(*zip, 0);
  return out.ok() ? "no error" : out.error();
}

TEST(ZipMethods, EachMethodRoundTrips) {
  const struct {
    const char* what;
    ByteVec data;
  } contents[] = {
      {"empty", {}},
      {"one byte", {0x7f}},
      {"text", test::text_bytes(200000, 11)},
      {"random", test::random_bytes(100000, 12)},
  };
  for (auto method : kAllMethods) {
    std::vector<ZipTestEntry> entries;
    for (const auto& c : contents) entries.push_back({.name = std::string("f/") + c.what, .data = c.data, .method = method});
    ByteVec bytes = test::build_zip(entries);
    auto zip = ZipArchive::open_memory(bytes);
    ASSERT_TRUE(zip.ok()) << zip.error();
    ASSERT_EQ(zip->entry_count(), std::size(contents));
    for (std::size_t i = 0; i < std::size(contents); ++i) {
      SCOPED_TRACE(fmt::format("method {} {}", method, contents[i].what));
      auto info = zip->entry_info(i);
      ASSERT_TRUE(info.ok()) << info.error();
      EXPECT_EQ(info->method, method);
      EXPECT_EQ(info->size, contents[i].data.size());
      // With 999-byte reads the 200000-byte text takes at least 201 reads, so decoders must keep
      // their state between calls.
      for (std::size_t chunk : {65536, 999}) {
        auto out = read_entry(*zip, i, chunk);
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_TRUE(*out == contents[i].data);
      }
    }
  }
}

// The stream stays intact and only the size in the archive is changed, to 4999 or 5001 for 5000
// bytes. This shows that the reader compares the listed size with what the decoder really
// produces.
TEST(ZipMethods, ListedSizeOneByteOffFailsForEveryMethod) {
  ByteVec data = test::text_bytes(5000, 21);
  for (auto method : kAllMethods) {
    SCOPED_TRACE(fmt::format("method {}", method));
    // LZMA decodes up to the listed size, so its own checks speak first.
    const bool lzma = method == kZipLzma;
    ZipTestEntry longer{.name = "a", .data = data, .method = method, .size = data.size() - 1};
    EXPECT_EQ(read_error(longer), lzma ? "Invalid LZMA data: corrupt data" : "Entry data is longer than its listed size");
    ZipTestEntry shorter{.name = "a", .data = data, .method = method, .size = data.size() + 1};
    EXPECT_EQ(read_error(shorter),
              lzma ? "Invalid LZMA data: corrupt data" : "Entry data is shorter than its listed size");
  }
  // Without an end marker: LZMA runs out of input, or finds data left over.
  ByteVec raw = test::zip_lzma(data, false);
  // The decoder is asked for a 5001st byte that was never encoded.
  EXPECT_EQ(read_error({.name = "a", .data = data, .method = kZipLzma, .raw = raw, .size = data.size() + 1}),
            "LZMA data ends early");
  EXPECT_EQ(read_error({.name = "a", .data = data, .method = kZipLzma, .raw = raw, .size = data.size() - 1}),
            "Invalid LZMA data: corrupt data");
}

TEST(ZipMethods, WrongCrcFailsAtTheEndOfTheData) {
  ByteVec data = test::text_bytes(70000, 22);
  for (auto method : kAllMethods) {
    SCOPED_TRACE(fmt::format("method {}", method));
    // Flipping one bit of the right checksum guarantees a mismatch while the data still decodes.
    ZipTestEntry e{.name = "a", .data = data, .method = method, .crc32 = test::crc32_of(data) ^ 0x10u};
    ByteVec bytes = test::build_zip({e});
    auto zip = ZipArchive::open_memory(bytes);
    ASSERT_TRUE(zip.ok());
    auto entry = zip->open_entry(0);
    ASSERT_TRUE(entry.ok()) << entry.error();
    ByteVec buf(65536);
    std::uint64_t total = 0;
    // The data is larger than the buffer, so at least two reads are needed. The error takes the
    // place of the closing 0, which means a caller that streams an entry must not treat its bytes
    // as verified until a read has returned 0.
    Result<std::size_t> got = std::size_t{0};
    while ((got = entry->read(buf)).ok() && *got > 0) total += *got;
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "CRC-32 mismatch");
    EXPECT_EQ(total, data.size());  // every byte was handed out before the check failed
  }
}

TEST(ZipMethods, DamagedStreamsFailWithTheDecodersText) {
  ByteVec data = test::text_bytes(50000, 23);
  const struct {
    std::uint16_t method;
    std::string error;
  } cases[] = {
      {kZipDeflate64, "Deflate64 data ends early"},
      {kZipLzma, "LZMA data ends early"},
      {kZipZstd, "Zstandard data ends early"},
      {kZipXz, "XZ data ends early"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("method {}", c.method));
    ByteVec raw = test::zip_compress(c.method, data);
    // Half of the compressed bytes are dropped while the listed size stays whole, so the decoder
    // runs out of input in the middle of the data.
    raw.resize(raw.size() / 2);
    EXPECT_EQ(read_error({.name = "a", .data = data, .method = c.method, .raw = raw}), c.error);
  }
  ByteVec lzma = test::zip_lzma(data, true);
  // A ZIP LZMA entry starts with two version bytes and then a two-byte little-endian properties
  // size, so index 2 is the low byte of that size.
  lzma[2] = 4;  // properties size
  EXPECT_EQ(read_error({.name = "a", .data = data, .method = kZipLzma, .raw = lzma}),
            "Invalid LZMA header: properties size is not 5");
  ByteVec zstd = test::zip_compress(kZipZstd, data);
  // The text after the prefix in the expected error is the zstd library's own name for an
  // unrecognised frame start.
  zstd[0] ^= 0xff;  // magic number
  EXPECT_EQ(read_error({.name = "a", .data = data, .method = kZipZstd, .raw = zstd}),
            "Invalid Zstandard data: Unknown frame descriptor");
  ByteVec xz = test::zip_compress(kZipXz, data);
  // Damages the first byte of the XZ magic, so the stream is rejected before any block is read.
  xz[0] ^= 0xff;
  EXPECT_EQ(read_error({.name = "a", .data = data, .method = kZipXz, .raw = xz}),
            "Invalid XZ data: not an XZ stream");
}

TEST(ZipMethods, LzmaWithAndWithoutEndMarker) {
  // Size 0 is the edge case: without a marker, nothing in the stream says that the data is over,
  // and the listed size has to.
  for (std::size_t n : {0, 1, 3000}) {
    ByteVec data = test::text_bytes(n, 31);
    for (bool marker : {true, false}) {
      SCOPED_TRACE(fmt::format("{} bytes, marker {}", n, marker));
      // In ZIP, flag bit 1 of an LZMA entry states that an end marker is present, so it is set to
      // agree with the stream.
      ZipTestEntry e{.name = "a", .data = data, .method = kZipLzma, .raw = test::zip_lzma(data, marker),
                     .flags = static_cast<std::uint16_t>(marker ? 0x02 : 0)};
      ByteVec bytes = test::build_zip({e});
      auto zip = ZipArchive::open_memory(bytes);
      ASSERT_TRUE(zip.ok());
      auto out = read_entry(*zip, 0);
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_TRUE(*out == data);
    }
  }
}

TEST(ZipMethods, ZstdConcatenatedFramesAreOneEntry) {
  ByteVec a = test::text_bytes(10000, 41), b = test::random_bytes(5000, 42);
  ByteVec raw = test::zip_compress(kZipZstd, a), raw_b = test::zip_compress(kZipZstd, b);
  // The second frame follows the first directly. A decoder that stopped at the first frame's end
  // would return 10000 of the 15000 bytes.
  raw.insert(raw.end(), raw_b.begin(), raw_b.end());
  ByteVec data = a;
  data.insert(data.end(), b.begin(), b.end());
  ByteVec bytes = test::build_zip({{.name = "a", .data = data, .method = kZipZstd, .raw = raw}});
  auto zip = ZipArchive::open_memory(bytes);
  ASSERT_TRUE(zip.ok());
  auto out = read_entry(*zip, 0);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(*out == data);
}

// Overwrites four existing bytes with v, lowest byte first: 0x01020304 is stored as 04 03 02 01.
// The vector is not grown, so at + 3 must be a valid index.
void put_le32(ByteVec& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(ZipMethods, DecoderMemoryIsBounded) {
  ByteVec data = test::text_bytes(4000, 51);

  // An LZMA dictionary larger than the entry is cut to the entry's size, so
  // a 4 GiB dictionary in the header costs nothing for a small entry...
  ByteVec lzma = test::zip_lzma(data, true);
  // The dictionary size follows the 4-byte ZIP LZMA header and one byte of packed lc/lp/pb
  // settings, which puts it at offsets 5 to 8.
  put_le32(lzma, 5, 0xffffffffu);
  ZipTestEntry small{.name = "a", .data = data, .method = kZipLzma, .raw = lzma};
  {
    ByteVec bytes = test::build_zip({small});
    auto zip = ZipArchive::open_memory(bytes);
    ASSERT_TRUE(zip.ok());
    auto out = read_entry(*zip, 0);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_TRUE(*out == data);
  }
  // ...but is refused for an entry listed as huge.
  small.size = 1ull << 40;
  // A size of 2^40 does not fit the 32-bit size field, so the entry needs the ZIP64 form.
  small.zip64 = true;
  EXPECT_EQ(read_error(small), "LZMA data needs more memory than allowed");

  // A Zstandard frame that asks for a 1 GiB window. Without a content size
  // the frame header carries a window descriptor right after its first byte.
  ByteVec zstd(ZSTD_compressBound(data.size()));
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  std::size_t n = ZSTD_compress2(cctx, zstd.data(), zstd.size(), data.data(), data.size());
  ZSTD_freeCCtx(cctx);
  ASSERT_FALSE(ZSTD_isError(n));
  zstd.resize(n);
  // Index 4 is the frame header descriptor, right after the 4-byte magic. If its top three bits
  // were set, the next byte might not be a window descriptor and the patch below would hit
  // something else.
  ASSERT_EQ(zstd[4] & 0xe0, 0);  // no content size, not single-segment
  // The top five bits hold the exponent above 10 and the low three a fraction, here 0: 20 << 3
  // gives 2^(10 + 20) bytes, 1 GiB.
  zstd[5] = (30 - 10) << 3;
  EXPECT_EQ(read_error({.name = "a", .data = data, .method = kZipZstd, .raw = zstd}),
            "Zstandard data needs more memory than allowed");
  zstd[5] = (20 - 10) << 3;  // 1 MiB is fine
  EXPECT_EQ(read_error({.name = "a", .data = data, .method = kZipZstd, .raw = zstd}), "no error");

  // An XZ stream whose LZMA2 dictionary (block header) needs 4 GiB.
  ByteVec xz = test::zip_compress(kZipXz, data);
  // The first block header follows the 12-byte XZ stream header.
  std::size_t block = 12;
  // The size byte counts units of four bytes less one, and the total includes the CRC-32 at the
  // end: a stored 2 means 12 bytes.
  std::size_t header_size = (xz[block] + 1) * 4;
  std::size_t pos = block + 2;
  std::uint8_t flags = xz[block + 1];
  // Moves pos past one variable-length number; a set high bit means that another byte follows.
  auto skip_varint = [&] {
    while (xz[pos++] & 0x80) {
    }
  };
  // Bits 0x40 and 0x80 announce optional compressed and uncompressed sizes, which stand before the
  // filter list. They must be skipped to find the filter id.
  if (flags & 0x40) skip_varint();
  if (flags & 0x80) skip_varint();
  ASSERT_EQ(xz[pos], 0x21);  // LZMA2
  // LZMA2 has one property byte, the coded dictionary size, which is the byte patched next.
  ASSERT_EQ(xz[pos + 1], 1);
  xz[pos + 2] = 40;  // dictionary 4 GiB - 1
  // The header's checksum covers everything but its own last four bytes. It has to be renewed
  // after the patch, or the header would be rejected as corrupt before the memory limit came into
  // play.
  auto crc = static_cast<std::uint32_t>(crc32_z(0, xz.data() + block, header_size - 4));
  put_le32(xz, block + header_size - 4, crc);
  EXPECT_EQ(read_error({.name = "a", .data = data, .method = kZipXz, .raw = xz}),
            "XZ data needs more memory than allowed");
}

}  // namespace
}  // namespace vm::packs
