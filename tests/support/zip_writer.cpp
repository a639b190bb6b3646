/*
 * Builds zip archives and deflate streams in memory, with control over details that an ordinary
 * packer decides alone. build_zip() gets each entry's bytes from zip_compress(), which picks an
 * encoder by method number, then writes local records, central directory and end records through
 * the little-endian put helpers. An entry may bring its own raw bytes, CRC or size, so that
 * headers can disagree with the content. DeflateBuilder writes blocks symbol by symbol, and
 * deflate64_compress() uses it as the encoder for method 9.
 */
#include "support/zip_writer.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <numeric>
#include <stdexcept>

namespace vm::test {
namespace {

// Low byte first, and bits above the sixteenth are dropped: 0x12345 is written as 45 23.
void put16(ByteVec& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(ByteVec& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
void put64(ByteVec& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}
void append(ByteVec& out, std::span<const std::uint8_t> more) { out.insert(out.end(), more.begin(), more.end()); }

ByteVec deflate_raw(std::span<const std::uint8_t> data) {
  z_stream zs{};
  // Negative window bits ask zlib for raw deflate, without the zlib header and checksum, as a zip
  // entry holds it.
  if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  ByteVec out(deflateBound(&zs, data.size()) + 16);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  // The buffer has the size deflateBound() asks for, so one call must finish the stream; any other
  // result is an error.
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

ByteVec bzip2(std::span<const std::uint8_t> data) {
  // libbz2 needs up to 1% more than the input plus 600 bytes; the one extra byte makes up for the
  // division rounding down.
  ByteVec out(data.size() + data.size() / 100 + 601);
  auto len = static_cast<unsigned>(out.size());
  char none = 0;  // libbz2 refuses a null source even for no bytes
  char* source = data.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(data.data()));
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len, source,
                               static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK) {
    throw std::runtime_error("bzip2");
  }
  out.resize(len);
  return out;
}

ByteVec xz(std::span<const std::uint8_t> data) {
  ByteVec out(lzma_stream_buffer_bound(data.size()));
  std::size_t pos = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(), &pos, out.size()) !=
      LZMA_OK) {
    throw std::runtime_error("xz");
  }
  out.resize(pos);
  return out;
}

ByteVec zstd(std::span<const std::uint8_t> data) {
  ByteVec out(ZSTD_compressBound(data.size()));
  std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

// Canonical Huffman codes from code lengths (RFC 1951, 3.2.2).
std::vector<std::uint32_t> canonical_codes(const std::vector<std::uint8_t>& lengths) {
  // Indexed by code length, so lengths must stay at 15 or below.
  std::array<std::uint32_t, 16> count{}, next{};
  for (auto l : lengths) ++count[l];
  // Length 0 marks an unused symbol; counting those would shift the first code of the longer
  // lengths.
  count[0] = 0;
  std::uint32_t code = 0;
  for (unsigned bits = 1; bits < 16; ++bits) {
    // For lengths 2, 1, 3, 3 the first codes are 0 (one bit), 10 (two bits) and 110 (three bits),
    // so the symbols get 10, 0, 110 and 111.
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<std::uint32_t> codes(lengths.size());
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  }
  return codes;
}

// Entry i is the shortest length of symbol 257 + i, and the extra bits add to it: length 20 is
// symbol 269 (base 19) with the value 1 in 2 extra bits.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                                       15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The last two entries serve Deflate64 only. Plain deflate ends with base 24577 and 13 extra bits,
// which reaches 24577 + 8191 = 32768.
constexpr std::array<std::uint32_t, 32> kDistBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,    49,    65,    97,    129,   193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145,  8193,  12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block sends the lengths of its code-length code; a tail of zero
// lengths can be left off.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

}  // namespace

ByteVec bytes_of(std::string_view text) { return ByteVec(text.begin(), text.end()); }

ByteVec random_bytes(std::size_t n, std::uint64_t seed) {
  ByteVec out(n);
  // The same seed gives the same bytes. Adding 1 makes seed 0 start from 1, as the shifts below
  // would never leave a state of 0.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

ByteVec text_bytes(std::size_t n, std::uint64_t seed) {
  static const char* kWords[] = {"block ", "stone ", "creeper ", "{\"id\": ", "texture ", "sound ", "\n", "0.5.4 "};
  ByteVec rnd = random_bytes(n, seed);
  ByteVec out;
  out.reserve(n + 16);
  // Each word adds at least one byte, so the loop ends within n rounds; with n = 0 it ends before
  // the modulo is reached.
  for (std::size_t i = 0; out.size() < n; ++i) {
    std::string_view w = kWords[rnd[i % n] % 8];
    out.insert(out.end(), w.begin(), w.end());
  }
  out.resize(n);
  return out;
}

std::uint32_t crc32_of(std::span<const std::uint8_t> data) {
  return static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), data.data(), data.size()));
}

ByteVec zip_lzma(std::span<const std::uint8_t> data, bool end_marker, std::uint32_t dict_size) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = dict_size;
  // With the end marker a reader can find the end of the data by itself; without it, the size in
  // the headers has to tell.
  opt.ext_flags = end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&strm, filters) != LZMA_OK) throw std::runtime_error("lzma_raw_encoder");
  // The zip LZMA header: version 9.20, then the length of the properties (5) in two bytes. The
  // properties are the packed byte and the dictionary size below.
  ByteVec out = {9, 20, 5, 0};
  // Preset 6 has lc 3, lp 0 and pb 2, which gives (2 * 5 + 0) * 9 + 3 = 93.
  out.push_back(static_cast<std::uint8_t>((opt.pb * 5 + opt.lp) * 9 + opt.lc));
  put32(out, opt.dict_size);
  std::size_t header = out.size();
  out.resize(header + data.size() + data.size() / 2 + 1024);
  strm.next_in = data.data();
  strm.avail_in = data.size();
  strm.next_out = out.data() + header;
  strm.avail_out = out.size() - header;
  lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
  if (ret != LZMA_STREAM_END) throw std::runtime_error("lzma_code");
  out.resize(header + strm.total_out);
  lzma_end(&strm);
  return out;
}

ByteVec zip_compress(std::uint16_t method, std::span<const std::uint8_t> data) {
  switch (method) {
    case 0:
      return ByteVec(data.begin(), data.end());
    case 8:
      return deflate_raw(data);
    case 9:
      return deflate64_compress(data);
    case 12:
      return bzip2(data);
    case 14:
      return zip_lzma(data, true);
    case 93:
      return zstd(data);
    case 95:
      return xz(data);
    default:
      // An entry with another method number can still be built, provided it brings its raw bytes.
      throw std::runtime_error("zip_compress: no encoder for this method");
  }
}

// ---------------------------------------------------------------- deflate builder

void DeflateBuilder::put_bits(std::uint32_t value, unsigned count) {
  // New bits go above those still waiting: 1 in one bit, then 2 in two bits, gives binary 101.
  // Fewer than 8 bits wait between calls, so the 64-bit accumulator has room for 32 more.
  acc_ |= static_cast<std::uint64_t>(value & ((1ull << count) - 1)) << nbits_;
  nbits_ += count;
  while (nbits_ >= 8) {
    out_.push_back(static_cast<std::uint8_t>(acc_));
    acc_ >>= 8;
    nbits_ -= 8;
  }
}

void DeflateBuilder::put_code(std::uint32_t code, unsigned length) {
  // Huffman codes go out highest bit first, unlike the other fields, hence one bit at a time: code
  // 110 is sent as 1, 1, 0.
  for (unsigned i = length; i-- > 0;) put_bits((code >> i) & 1u, 1);
}

void DeflateBuilder::set_codes(const std::vector<std::uint8_t>& litlen, const std::vector<std::uint8_t>& dist) {
  lit_len_ = litlen;
  dist_len_ = dist;
  lit_code_ = canonical_codes(litlen);
  dist_code_ = canonical_codes(dist);
}

DeflateBuilder& DeflateBuilder::stored(std::span<const std::uint8_t> data, bool final) {
  put_bits(final ? 1 : 0, 1);
  put_bits(0, 2);
  // The length of a stored block starts on a whole byte. After it and its complement no bits are
  // waiting, so the data can go straight to out_.
  if (nbits_ > 0) put_bits(0, 8 - nbits_);
  // Sixteen bits hold at most 65,535, so longer data must be split over several blocks by the
  // caller.
  put_bits(static_cast<std::uint32_t>(data.size()), 16);
  put_bits(static_cast<std::uint32_t>(~data.size()) & 0xffff, 16);
  append(out_, data);
  return *this;
}

DeflateBuilder& DeflateBuilder::begin_fixed(bool final) {
  put_bits(final ? 1 : 0, 1);
  put_bits(1, 2);
  std::vector<std::uint8_t> lit(288);
  // The fixed code is complete: 152 codes of 8 bits, 112 of 9 and 24 of 7 fill 152/256 + 112/512 +
  // 24/128 = 1.
  std::fill(lit.begin(), lit.begin() + 144, 8);
  std::fill(lit.begin() + 144, lit.begin() + 256, 9);
  std::fill(lit.begin() + 256, lit.begin() + 280, 7);
  std::fill(lit.begin() + 280, lit.end(), 8);
  set_codes(lit, std::vector<std::uint8_t>(32, 5));
  return *this;
}

DeflateBuilder& DeflateBuilder::begin_dynamic(bool final) {
  // 286 literal/length codes: 226 of 8 bits and 60 of 9 make a complete
  // code. Distances: 32 codes of 5 bits for Deflate64; for deflate's 30,
  // two of 4 bits and 28 of 5.
  std::vector<std::uint8_t> lit(286, 8);
  std::fill(lit.begin() + 226, lit.end(), 9);
  std::vector<std::uint8_t> dist(deflate64_ ? 32 : 30, 5);
  if (!deflate64_) dist[0] = dist[1] = 4;
  put_bits(final ? 1 : 0, 1);
  put_bits(2, 2);
  // Sent as 286 - 257 = 29; the distance count below is sent as 29, or 31 for Deflate64.
  put_bits(static_cast<std::uint32_t>(lit.size() - 257), 5);
  put_bits(static_cast<std::uint32_t>(dist.size() - 1), 5);
  // Code-length code: the lengths 4, 5, 8 and 9, two bits each.
  std::vector<std::uint8_t> cl(19, 0);
  cl[4] = cl[5] = cl[8] = cl[9] = 2;
  // Length 4 stands twelfth in the sending order and is the last one needed, so 12 of the 19
  // entries are sent.
  put_bits(12 - 4, 4);
  for (unsigned i = 0; i < 12; ++i) put_bits(cl[kCodeLengthOrder[i]], 3);
  auto cl_codes = canonical_codes(cl);
  // The lengths 4, 5, 8 and 9 have the codes 00, 01, 10 and 11. Each length is sent on its own,
  // without the repeat symbols 16 to 18.
  for (auto l : lit) put_code(cl_codes[l], 2);
  for (auto l : dist) put_code(cl_codes[l], 2);
  set_codes(lit, dist);
  return *this;
}

DeflateBuilder& DeflateBuilder::litlen_symbol(unsigned symbol) {
  // A symbol outside the current table throws through at(): 286 has a code in a fixed block but
  // none in a dynamic one.
  put_code(lit_code_.at(symbol), lit_len_.at(symbol));
  return *this;
}

DeflateBuilder& DeflateBuilder::distance_symbol(unsigned symbol) {
  put_code(dist_code_.at(symbol), dist_len_.at(symbol));
  return *this;
}

DeflateBuilder& DeflateBuilder::raw_bits(std::uint32_t value, unsigned count) {
  put_bits(value, count);
  return *this;
}

DeflateBuilder& DeflateBuilder::literal(std::uint8_t byte) { return litlen_symbol(byte); }

DeflateBuilder& DeflateBuilder::literals(std::span<const std::uint8_t> data) {
  for (auto b : data) literal(b);
  return *this;
}

DeflateBuilder& DeflateBuilder::match(std::uint32_t length, std::uint32_t distance, bool use_285) {
  if (use_285 || length > 258) {
    // In Deflate64, symbol 285 has base 3 and 16 extra bits, which reaches 3 + 65535 = 65538.
    // Length 300 is sent as 297.
    if (!deflate64_ || length < 3 || length > 65538) throw std::runtime_error("length needs Deflate64 code 285");
    litlen_symbol(285);
    put_bits(length - 3, 16);
  } else {
    unsigned i = kLengthBase.size() - 1;
    if (deflate64_ && length == 258) i = 27;  // 258 = 227 + 31 under code 284
    while (i > 0 && kLengthBase[i] > length) --i;
    if (deflate64_ && i == 28) i = 27;
    litlen_symbol(257 + i);
    // Length 100 stops at base 99, symbol 279, and sends 1 in 4 extra bits.
    put_bits(length - kLengthBase[i], kLengthExtra[i]);
  }
  unsigned d = kDistBase.size() - 1;
  while (d > 0 && kDistBase[d] > distance) --d;
  // Distance 100 stops at base 97, symbol 13, and sends 3 in 5 extra bits. In a dynamic deflate
  // block, which has 30 distance codes, a distance above 32768 throws here.
  distance_symbol(d);
  put_bits(distance - kDistBase[d], kDistExtra[d]);
  return *this;
}

DeflateBuilder& DeflateBuilder::end_block() { return litlen_symbol(256); }

ByteVec DeflateBuilder::finish() {
  // Fills the last byte with zero bits. The result is moved out, so the builder is spent
  // afterwards.
  if (nbits_ > 0) put_bits(0, 8 - nbits_);
  return std::move(out_);
}

ByteVec deflate64_compress(std::span<const std::uint8_t> data) {
  constexpr std::size_t kWindow = 65536, kMaxLen = 65538, kBlockTokens = 16384;
  // Latest position seen for each hash of three bytes, or -1. With one candidate per hash the
  // search is greedy and simple, not thorough.
  std::vector<std::int64_t> head(1u << 16, -1);
  auto hash = [&](std::size_t i) {
    return ((data[i] << 8) ^ (data[i + 1] << 4) ^ data[i + 2]) & 0xffffu;
  };
  DeflateBuilder b(true);
  b.begin_fixed(false);
  std::size_t tokens = 0;
  std::size_t i = 0;
  while (i < data.size()) {
    // The count rises before the token is written, so the first block holds 16,383 tokens and
    // later full ones 16,384.
    if (++tokens % kBlockTokens == 0) b.end_block().begin_fixed(false);
    std::size_t len = 0, dist = 0;
    if (i + 3 <= data.size()) {
      std::size_t h = hash(i);
      std::int64_t cand = head[h];
      head[h] = static_cast<std::int64_t>(i);
      if (cand >= 0 && i - static_cast<std::size_t>(cand) <= kWindow) {
        // The hash can collide, so the comparison starts at the first byte. A match may run into
        // the bytes it produces: "aaaa" becomes one literal and a match of length 3 at distance 1.
        std::size_t c = static_cast<std::size_t>(cand);
        while (i + len < data.size() && len < kMaxLen && data[c + len] == data[i + len]) ++len;
        dist = i - c;
      }
    }
    if (len >= 3) {
      b.match(static_cast<std::uint32_t>(len), static_cast<std::uint32_t>(dist));
      // Positions inside the match are entered too, so later data can refer to them; the bound
      // keeps the hash from reading past the end.
      for (std::size_t k = 1; k < len && i + k + 3 <= data.size(); ++k) head[hash(i + k)] = static_cast<std::int64_t>(i + k);
      i += len;
    } else {
      b.literal(data[i]);
      ++i;
    }
  }
  b.end_block();
  // An empty final block closes the stream, so the loop need not know which block is last, and
  // empty input works as well.
  b.begin_fixed(true).end_block();
  return b.finish();
}

// ---------------------------------------------------------------- container

ByteVec aes_extra_field(std::uint16_t real_method) {
  ByteVec e;
  put16(e, 0x9901);
  // Seven bytes follow: version (2), vendor letters (2), key strength (1) and the method (2) used
  // before encryption.
  put16(e, 7);
  put16(e, 2);  // AE-2
  e.push_back('A');
  e.push_back('E');
  e.push_back(3);  // AES-256
  put16(e, real_method);
  return e;
}

ByteVec build_zip(const std::vector<ZipTestEntry>& entries, const ZipTestLayout& layout) {
  constexpr std::uint32_t kDosTime = 0, kDosDate = (40u << 9) | (1u << 5) | 1u;  // 2020-01-01
  // Affects the local records only; the central directory keeps the order of `entries`. An index
  // past the end throws in at().
  std::vector<std::size_t> order = layout.local_order;
  if (order.empty()) {
    order.resize(entries.size());
    std::iota(order.begin(), order.end(), 0);
  }
  struct Facts {
    ByteVec raw;
    std::uint32_t crc;
    std::uint64_t size;
    std::uint64_t offset = 0;
  };
  std::vector<Facts> facts;
  for (const auto& e : entries) {
    // Given raw bytes go in as they are, without an encoder, while CRC and size still come from
    // `data` unless they are set too.
    Facts f{e.raw ? *e.raw : zip_compress(e.method, e.data), e.crc32 ? *e.crc32 : crc32_of(e.data),
            e.size ? *e.size : e.data.size()};
    facts.push_back(std::move(f));
  }

  ByteVec out;
  for (std::size_t i : order) {
    const auto& e = entries.at(i);
    auto& f = facts[i];
    f.offset = out.size();
    // Flag bit 3 moves CRC and sizes into a descriptor after the data, so the local header carries
    // zeros or the zip64 marks.
    const bool descriptor = (e.flags & 0x08) != 0;
    ByteVec extra;
    if (e.zip64) {
      put16(extra, 0x0001);
      put16(extra, 16);
      // Uncompressed size first, the reverse of the order in the header fields below.
      put64(extra, descriptor ? 0 : f.size);
      put64(extra, descriptor ? 0 : f.raw.size());
    }
    append(extra, e.extra);
    put32(out, 0x04034b50);
    put16(out, e.zip64 ? 45 : 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, descriptor ? 0 : f.crc);
    // All ones send the reader to the zip64 extra field for the real value.
    put32(out, e.zip64 ? 0xffffffffu : descriptor ? 0 : static_cast<std::uint32_t>(f.raw.size()));
    put32(out, e.zip64 ? 0xffffffffu : descriptor ? 0 : static_cast<std::uint32_t>(f.size));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, static_cast<std::uint32_t>(extra.size()));
    out.insert(out.end(), e.name.begin(), e.name.end());
    append(out, extra);
    append(out, f.raw);
    if (descriptor) {
      put32(out, 0x08074b50);
      put32(out, f.crc);
      // The descriptor's sizes take 8 bytes each for a zip64 entry and 4 otherwise; the compressed
      // size comes first.
      if (e.zip64) {
        put64(out, f.raw.size());
        put64(out, f.size);
      } else {
        put32(out, static_cast<std::uint32_t>(f.raw.size()));
        put32(out, static_cast<std::uint32_t>(f.size));
      }
    }
  }

  const std::uint64_t cd_offset = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const auto& f = facts[i];
    ByteVec extra;
    if (e.zip64) {
      put16(extra, 0x0001);
      // Three 8-byte values: here the offset of the local record joins the sizes, and descriptors
      // change nothing.
      put16(extra, 24);
      put64(extra, f.size);
      put64(extra, f.raw.size());
      put64(extra, f.offset);
    }
    append(extra, e.extra);
    put32(out, 0x02014b50);
    put16(out, 0x031e);  // Unix, 3.0
    put16(out, e.zip64 ? 45 : 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, f.crc);
    put32(out, e.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(f.raw.size()));
    put32(out, e.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(f.size));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, static_cast<std::uint32_t>(extra.size()));
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    // The upper half holds the Unix mode: a regular file with rights 0644.
    put32(out, 0100644u << 16);
    put32(out, e.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(f.offset));
    out.insert(out.end(), e.name.begin(), e.name.end());
    append(out, extra);
  }
  const std::uint64_t cd_size = out.size() - cd_offset;

  if (layout.zip64_end) {
    const std::uint64_t end64_offset = out.size();
    put32(out, 0x06064b50);
    // The size of the rest of this record, without signature and this field: 2 + 2 + 4 + 4 + 4 * 8
    // = 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, cd_size);
    put64(out, cd_offset);
    // The locator, which leads a reader from the plain end record back to the zip64 one.
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, end64_offset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // With a zip64 end record the plain fields hold all ones, which sends the reader there even for
  // small archives.
  put16(out, layout.zip64_end ? 0xffffu : static_cast<std::uint32_t>(entries.size()));
  put16(out, layout.zip64_end ? 0xffffu : static_cast<std::uint32_t>(entries.size()));
  put32(out, layout.zip64_end ? 0xffffffffu : static_cast<std::uint32_t>(cd_size));
  put32(out, layout.zip64_end ? 0xffffffffu : static_cast<std::uint32_t>(cd_offset));
  put16(out, 0);
  return out;
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Flushing brings out a write error before the stream closes silently; a file that could not be
  // opened fails here too.
  if (!f.flush()) throw std::runtime_error("write_file: " + path.string());
}

}  // namespace vm::test
