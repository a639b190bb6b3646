/*
 * Decodes raw deflate and Deflate64 as a pull stream. read() fills the caller's buffer by stepping
 * a state machine from block header to stored bytes or Huffman codes and back, until the last
 * block is over. The bit buffer, the window, the tables and an unfinished match live in members,
 * so output can stop at any byte and resume on the next call. Helpers signal failure by returning
 * false with error_ set; read() returns that error then and on every later call. The variants
 * differ only in length symbol 285, in distance symbols 30 and 31, and in the error texts.
 */
#include "packs/zip/deflate64.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vm::packs {
namespace {

constexpr std::size_t kInputBuffer = 65536;
constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kLitLenCodes = 286;  // 286 and 287 take part in the fixed code but are never valid

// Indexed by symbol minus 257. Symbol 265 gives index 8: base 11 plus one extra bit, so length 11
// or 12. The last entry serves plain deflate only; read() handles that symbol separately for
// Deflate64.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                                       15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The last two entries are for Deflate64. Symbol 31 has 14 extra bits and reaches 49153 + 16383 =
// 65536, so the window must hold at least that many bytes.
constexpr std::array<std::uint32_t, 32> kDistBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,    49,    65,    97,    129,   193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145,  8193,  12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

enum class CodeKind { code_lengths, litlen_or_dist };

// Fills h from per-symbol code lengths. Over-subscribed codes are refused;
// incomplete ones too, except a lone one-bit code (as zlib allows), and an
// all-zero set, which only fails once a symbol is decoded with it.
bool build_huffman(Inflater::Huffman& h, std::span<const std::uint8_t> lengths, CodeKind kind) {
  // The tables are reused from block to block. Old fast entries must go, because decode takes zero
  // to mean "not in the fast table".
  h = Inflater::Huffman{};
  for (std::uint8_t len : lengths) ++h.count[len];
  // An all-zero distance set is legal in a block that holds only literals. The code-length code is
  // always needed, so there it is refused.
  if (h.count[0] == lengths.size()) return kind != CodeKind::code_lengths;

  // `left` counts the codes still free at the current length. Lengths 1, 2, 2 give 2-1=1, then
  // 2-2=0, a complete code; lengths 1, 1, 1 give 2-3=-1 and are over-subscribed.
  int left = 1;
  unsigned max_len = 0;
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
    left <<= 1;
    left -= h.count[len];
    if (left < 0) return false;
    if (h.count[len]) max_len = len;
  }
  if (left > 0 && (kind == CodeKind::code_lengths || max_len != 1)) return false;

  // offset[len] is where the symbols of that length begin in h.symbol. The loop writes one slot
  // past the longest length, hence the extra element.
  std::array<std::uint16_t, kMaxCodeBits + 2> offset{};
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) offset[len + 1] = offset[len] + h.count[len];
  std::array<std::uint16_t, kMaxCodeBits + 1> next_code{};
  // Finds the first canonical code of each length. Lengths 1, 2, 2 give next_code[1] = 0 and
  // next_code[2] = (0+1)<<1 = 2, so the three codes are 0, 10 and 11.
  std::uint32_t code = 0;
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
    std::uint32_t shorter = len > 1 ? h.count[len - 1] : 0;  // count[0] holds unused symbols
    code = (code + shorter) << 1;
    next_code[len] = static_cast<std::uint16_t>(code);
  }
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    unsigned len = lengths[s];
    if (len == 0) continue;
    // Going through symbols in ascending order sorts h.symbol by length, then by symbol, which the
    // bit-by-bit search in decode depends on.
    h.symbol[offset[len]++] = static_cast<std::uint16_t>(s);
    std::uint32_t c = next_code[len]++;
    if (len > Inflater::Huffman::kFastBits) continue;
    std::uint32_t reversed = 0;  // deflate sends codes most significant bit first
    for (unsigned i = 0; i < len; ++i) reversed |= ((c >> i) & 1u) << (len - 1 - i);
    // Fills every slot whose low `len` bits are this code, whatever bits follow. Code 10 reversed
    // is 01, so it takes slots 1, 5, 9 and so on.
    for (std::uint32_t i = reversed; i < (1u << Inflater::Huffman::kFastBits); i += 1u << len) {
      // The low four bits hold the length, which is at least 1 here, so even symbol 0 yields a
      // non-zero entry.
      h.fast[i] = static_cast<std::uint16_t>(s << 4 | len);
    }
  }
  return true;
}

}  // namespace

// The window starts uninitialized. read() refuses distances beyond the bytes produced so far, so
// unwritten bytes are never copied out.
Inflater::Inflater(InflateVariant variant, ZipRawSource source)
    : variant_(variant),
      source_(std::move(source)),
      in_(new std::uint8_t[kInputBuffer]),
      window_(new std::uint8_t[kWindowSize]) {}

bool Inflater::fail(std::string what) {
  error_ = fail_text(fmt::format("Invalid {} data: {}",
                                 variant_ == InflateVariant::deflate64 ? "Deflate64" : "deflate", what));
  return false;
}

bool Inflater::truncated() {
  error_ = fail_text(fmt::format("{} data ends early",
                                 variant_ == InflateVariant::deflate64 ? "Deflate64" : "Deflate"));
  return false;
}

// Adds whole bytes until at least 57 bits are held, never more than 64. Earlier input sits in the
// lower bits, and bits above bitcnt_ stay zero. Running out of input is not an error here: the
// callers know how many bits they need.
bool Inflater::refill() {
  while (bitcnt_ <= 56) {
    if (in_pos_ == in_end_) {
      if (in_eof_) break;
      auto got = source_(std::span<std::uint8_t>(in_.get(), kInputBuffer));
      if (!got) {
        error_ = std::move(got).take_error();
        return false;
      }
      // The end is remembered, so the source is not called again after it has returned zero bytes.
      if (*got == 0) {
        in_eof_ = true;
        break;
      }
      in_pos_ = 0;
      in_end_ = *got;
    }
    bitbuf_ |= static_cast<std::uint64_t>(in_[in_pos_++]) << bitcnt_;
    bitcnt_ += 8;
  }
  return true;
}

bool Inflater::need(unsigned n) {
  if (bitcnt_ >= n) return true;
  if (!refill()) return false;
  return bitcnt_ >= n || truncated();
}

bool Inflater::bits(unsigned n, std::uint32_t& value) {
  if (n == 0) {
    value = 0;
    return true;
  }
  if (!need(n)) return false;
  value = static_cast<std::uint32_t>(bitbuf_ & ((1ull << n) - 1));
  bitbuf_ >>= n;
  bitcnt_ -= n;
  return true;
}

// Codes of up to kFastBits bits are resolved by one table lookup; longer ones are found bit by bit
// from the per-length counts.
bool Inflater::decode(const Huffman& h, unsigned& symbol) {
  if (bitcnt_ < kMaxCodeBits && !refill()) return false;
  // Bits past the end of the input read as zero here; a code that would
  // need them is reported as truncated below.
  std::uint16_t entry = h.fast[bitbuf_ & ((1u << Huffman::kFastBits) - 1)];
  if (entry != 0) {
    unsigned len = entry & 15u;
    if (len > bitcnt_) return truncated();
    bitbuf_ >>= len;
    bitcnt_ -= len;
    symbol = entry >> 4;
    return true;
  }
  // `first` is the first code of the current length and `index` the position of its symbols. With
  // lengths 1, 2, 2 and input bits 1 1: code 1 does not fit length 1, then code 3 minus first 2 is
  // 1, giving symbol[1 + 1].
  std::uint32_t code = 0, first = 0, index = 0;
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
    if (len > bitcnt_) return truncated();
    code |= static_cast<std::uint32_t>((bitbuf_ >> (len - 1)) & 1u);
    std::uint32_t count = h.count[len];
    if (code - first < count) {
      symbol = h.symbol[index + (code - first)];
      bitbuf_ >>= len;
      bitcnt_ -= len;
      return true;
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  // Fifteen bits matched nothing, which happens with an empty or incomplete code.
  return fail("invalid code");
}

// Serves stored blocks, where the bit buffer is byte-aligned. Bytes that refill already took in
// come first in the stream, so they must be used up before reading straight from in_.
bool Inflater::next_byte(std::uint8_t& byte) {
  if (bitcnt_ >= 8) {
    byte = static_cast<std::uint8_t>(bitbuf_);
    bitbuf_ >>= 8;
    bitcnt_ -= 8;
    return true;
  }
  if (in_pos_ == in_end_) {
    if (!refill()) return false;
    if (bitcnt_ < 8) return truncated();
    // Recurses once at most, since the refill has left a whole byte in the bit buffer.
    return next_byte(byte);
  }
  byte = in_[in_pos_++];
  return true;
}

bool Inflater::read_block_header() {
  std::uint32_t final_bit = 0, type = 0;
  if (!bits(1, final_bit) || !bits(2, type)) return false;
  last_block_ = final_bit != 0;
  if (type == 0) {
    // Stored data starts on a byte boundary. Bytes enter the buffer whole, so the remainder is
    // what is left of the current byte: 61 bits held means 5 to skip.
    std::uint32_t skip = bitcnt_ % 8, ignored = 0, len = 0, nlen = 0;
    if (!bits(skip, ignored) || !bits(16, len) || !bits(16, nlen)) return false;
    // nlen is the one's complement of len: a length of 0x0005 must come with 0xfffa.
    if (len != (~nlen & 0xffffu)) return fail("stored block length check failed");
    stored_left_ = len;
    state_ = State::stored;
    return true;
  }
  if (type == 1) {
    std::array<std::uint8_t, 288> lit{};
    std::fill(lit.begin(), lit.begin() + 144, 8);
    std::fill(lit.begin() + 144, lit.begin() + 256, 9);
    std::fill(lit.begin() + 256, lit.begin() + 280, 7);
    std::fill(lit.begin() + 280, lit.end(), 8);
    std::array<std::uint8_t, 32> dist{};
    dist.fill(5);
    // Both fixed length sets form complete codes, so neither build can fail and the results are
    // not checked.
    build_huffman(litlen_, lit, CodeKind::litlen_or_dist);
    build_huffman(dist_, dist, CodeKind::litlen_or_dist);
    state_ = State::codes;
    return true;
  }
  if (type == 2) {
    if (!read_dynamic_tables()) return false;
    state_ = State::codes;
    return true;
  }
  return fail("invalid block type");
}

bool Inflater::read_dynamic_tables() {
  std::uint32_t hlit = 0, hdist = 0, hclen = 0;
  if (!bits(5, hlit) || !bits(5, hdist) || !bits(4, hclen)) return false;
  hlit += 257;
  hdist += 1;
  hclen += 4;
  const unsigned max_dist = variant_ == InflateVariant::deflate64 ? 32 : 30;
  if (hlit > kLitLenCodes || hdist > max_dist) return fail("too many length or distance symbols");

  std::array<std::uint8_t, 19> cl_lengths{};
  for (unsigned i = 0; i < hclen; ++i) {
    std::uint32_t v = 0;
    if (!bits(3, v)) return false;
    cl_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(v);
  }
  Huffman cl;
  if (!build_huffman(cl, cl_lengths, CodeKind::code_lengths)) return fail("invalid code lengths set");

  // Large enough for the most that passes the limits above, 286 + 32 = 318.
  std::array<std::uint8_t, 320> lengths{};
  const unsigned total = hlit + hdist;
  unsigned index = 0;
  // The two length lists are coded as one sequence, so a repeat may run from the literal/length
  // part into the distance part. They are split only after the loop.
  while (index < total) {
    unsigned sym = 0;
    if (!decode(cl, sym)) return false;
    // 0 to 15 are lengths themselves. 16 repeats the previous length 3 to 6 times; 17 and 18 write
    // 3 to 10 and 11 to 138 zeros.
    if (sym < 16) {
      lengths[index++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint32_t repeat = 0;
    std::uint8_t value = 0;
    if (sym == 16) {
      if (index == 0) return fail("invalid bit length repeat");
      value = lengths[index - 1];
      if (!bits(2, repeat)) return false;
      repeat += 3;
    } else if (sym == 17) {
      if (!bits(3, repeat)) return false;
      repeat += 3;
    } else {
      if (!bits(7, repeat)) return false;
      repeat += 11;
    }
    if (index + repeat > total) return fail("invalid bit length repeat");
    std::fill_n(lengths.begin() + index, repeat, value);
    index += repeat;
  }
  // Without a code for 256 the block could never end.
  if (lengths[256] == 0) return fail("missing end-of-block code");
  std::span<const std::uint8_t> all(lengths.data(), total);
  if (!build_huffman(litlen_, all.first(hlit), CodeKind::litlen_or_dist)) {
    return fail("invalid literal/lengths set");
  }
  if (!build_huffman(dist_, all.subspan(hlit), CodeKind::litlen_or_dist)) return fail("invalid distances set");
  return true;
}

// Returns fewer bytes than asked only at the end of the stream. A buffer that fills up exactly
// with the last data byte leaves the end-of-block code unread, so a caller has to read on until it
// gets 0 for a non-empty buffer to know the stream ended properly. On an error the count is lost,
// though `out` may already be partly written.
Result<std::size_t> Inflater::read(std::span<std::uint8_t> out) {
  if (error_) return *error_;
  std::size_t o = 0;
  const bool wide = variant_ == InflateVariant::deflate64;
  while (o < out.size()) {
    if (match_left_ > 0) {
      // A match can outlast the caller's buffer; what remains stays in match_left_ and is copied
      // first on the next call.
      std::size_t n = std::min<std::size_t>(match_left_, out.size() - o);
      match_left_ -= static_cast<std::uint32_t>(n);
      while (n > 0) {
        // Copy in runs that neither wrap the window nor overlap themselves.
        std::size_t src = (total_ - match_dist_) & kWindowMask, dst = total_ & kWindowMask;
        // Limiting a run to the distance lets a match repeat its own output: distance 3 and length
        // 8 copy 3, 3 and 2 bytes, each run reading what the one before wrote.
        std::size_t run = std::min({n, static_cast<std::size_t>(match_dist_), kWindowSize - src, kWindowSize - dst});
        std::memmove(&window_[dst], &window_[src], run);  // may overlap when the run wraps
        std::memcpy(&out[o], &window_[dst], run);
        total_ += run;
        o += run;
        n -= run;
      }
      continue;
    }
    bool ok = true;
    switch (state_) {
      case State::header:
        if (last_block_) {
          state_ = State::done;
        } else {
          ok = read_block_header();
        }
        break;
      case State::stored:
        if (stored_left_ == 0) {
          state_ = State::header;
          break;
        }
        while (stored_left_ > 0 && o < out.size() && ok) {
          std::uint8_t b = 0;
          ok = next_byte(b);
          if (ok) {
            put(b);
            out[o++] = b;
            --stored_left_;
          }
        }
        break;
      case State::codes: {
        unsigned sym = 0;
        if (!(ok = decode(litlen_, sym))) break;
        if (sym < 256) {
          put(static_cast<std::uint8_t>(sym));
          out[o++] = static_cast<std::uint8_t>(sym);
          break;
        }
        if (sym == 256) {
          state_ = State::header;
          break;
        }
        sym -= 257;
        // Symbols 286 and 287 can be decoded with the fixed code and would index past the length
        // tables.
        if (sym >= kLengthBase.size()) {
          ok = fail("invalid literal/length code");
          break;
        }
        std::uint32_t extra = 0;
        std::uint32_t length = 0;
        // In Deflate64, symbol 285 carries 16 extra bits on a base of 3, so lengths run from 3 to
        // 65538 instead of the fixed 258.
        if (wide && sym == 28) {
          if (!(ok = bits(16, extra))) break;
          length = 3 + extra;
        } else {
          if (!(ok = bits(kLengthExtra[sym], extra))) break;
          length = kLengthBase[sym] + extra;
        }
        unsigned dsym = 0;
        if (!(ok = decode(dist_, dsym))) break;
        if (dsym >= (wide ? 32u : 30u)) {
          ok = fail("invalid distance code");
          break;
        }
        if (!(ok = bits(kDistExtra[dsym], extra))) break;
        std::uint32_t distance = kDistBase[dsym] + extra;
        // total_ counts all output since the stream began, so a match may reach into earlier
        // blocks but not before the first byte.
        if (distance > total_) {
          ok = fail("invalid distance too far back");
          break;
        }
        match_left_ = length;
        match_dist_ = distance;
        break;
      }
      case State::done:
        return o;
    }
    if (!ok) return *error_;
  }
  return o;
}

// The decoder takes over the source and pulls from it only during read().
std::unique_ptr<ZipStreamDecoder> make_deflate64_decoder(ZipRawSource source) {
  return std::make_unique<Inflater>(InflateVariant::deflate64, std::move(source));
}

}  // namespace vm::packs
