/*
 * Feeds raw deflate and Deflate64 streams to Inflater and compares the output, or the exact error
 * text, with what is expected. Valid streams come from zlib, from a bit-level DeflateBuilder and
 * from a test Deflate64 encoder; broken ones are built bit by bit so that each holds one chosen
 * defect. source_of supplies the compressed bytes and inflate_all collects the output, each with
 * its own piece size, so that decoding has to pause and resume at awkward points on both sides.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "packs/zip/deflate64.hpp"
#include "support/zip_writer.hpp"

namespace vm::packs {
namespace {

using test::ByteVec;
using test::DeflateBuilder;

// Hands the stream out `pull` bytes at a time.
ZipRawSource source_of(const ByteVec& stream, std::size_t pull) {
  // The position lives on the heap so that copies of the returned callable advance together. The
  // stream itself is captured by reference and must outlive the source.
  auto pos = std::make_shared<std::size_t>(0);
  return [&stream, pull, pos](std::span<std::uint8_t> out) -> Result<std::size_t> {
    // Once the stream is used up the minimum is 0, and a return of 0 tells the inflater that the
    // input has ended.
    std::size_t n = std::min({pull, out.size(), stream.size() - *pos});
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(*pos), n, out.begin());
    *pos += n;
    return n;
  };
}

// Reads until a read returns 0, the mark of a complete stream. On an error the output gathered so
// far is dropped and only the error is returned.
Result<ByteVec> inflate_all(InflateVariant variant, const ByteVec& stream, std::size_t pull = 65536,
                            std::size_t chunk = 65536) {
  Inflater inflater(variant, source_of(stream, pull));
  ByteVec out, buf(chunk);
  for (;;) {
    auto got = inflater.read(buf);
    if (!got) return std::move(got).take_error();
    if (*got == 0) return out;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*got));
  }
}

ByteVec zlib_deflate(const ByteVec& data, int level, int strategy) {
  // Zeroed because deflateInit2 reads the allocator fields, and null there selects zlib's default
  // allocator.
  z_stream zs{};
  // Negative window bits ask for raw deflate without the zlib header and trailer; 15 means a 32
  // KiB window.
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
  // One deflate call with Z_FINISH must complete the stream, so the buffer has to hold the worst
  // case, such as random data that does not shrink.
  ByteVec out(deflateBound(&zs, data.size()) + 64);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(Inflater, DecodesWhatZlibWritesInEveryBlockKind) {
  struct Case {
    const char* what;
    ByteVec data;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"text", test::text_bytes(300000, 1)},
      {"random", test::random_bytes(70000, 2)},
  };
  // Level 0 produces stored blocks and Z_FIXED rules out dynamic codes, leaving the default
  // strategy to choose dynamic blocks where they pay. Z_RLE limits matches to distance 1, so they
  // overlap their own output.
  const struct {
    int level, strategy;
  } modes[] = {{0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY}, {9, Z_DEFAULT_STRATEGY}, {6, Z_FIXED}, {6, Z_RLE}};
  for (const auto& c : cases) {
    for (const auto& m : modes) {
      SCOPED_TRACE(fmt::format("{} level {} strategy {}", c.what, m.level, m.strategy));
      ByteVec stream = zlib_deflate(c.data, m.level, m.strategy);
      // The second pair starves the decoder of input, one byte at a time; the third takes the
      // output one byte at a time, so matches are split across reads.
      for (auto [pull, chunk] : {std::pair<std::size_t, std::size_t>{65536, 65536}, {1, 4093}, {777, 1}}) {
        // Byte-wise reading is skipped only for the 300000-byte text, to save time.
        if (chunk == 1 && c.data.size() > 100000) continue;
        auto out = inflate_all(InflateVariant::deflate, stream, pull, chunk);
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ(*out, c.data);
      }
    }
  }
}

// Applies literals and matches the way an inflater must.
struct Expected {
  ByteVec out;
  void literals(const ByteVec& b) { out.insert(out.end(), b.begin(), b.end()); }
  void match(std::size_t len, std::size_t dist) {
    // Copies byte by byte because a match may overlap its own output: after "a", match(3, 1)
    // appends "aaa", each byte reading the one just written.
    for (std::size_t i = 0; i < len; ++i) out.push_back(out[out.size() - dist]);
  }
};

TEST(Inflater, Deflate64ReachesBackSixtyFourKibibytesWithLongLengths) {
  ByteVec head = test::random_bytes(70000, 7);
  // A stored block's length field has 16 bits, so 70000 bytes need two blocks, of 65535 and 4465
  // bytes. Together they give enough history for a distance of 65536.
  ByteVec part1(head.begin(), head.begin() + 65535), part2(head.begin() + 65535, head.end());
  ByteVec tail = test::bytes_of("tail");
  Expected want;
  DeflateBuilder b(true);
  b.stored(part1).stored(part2);
  want.literals(part1);
  want.literals(part2);
  b.begin_fixed();
  b.match(65538, 65536);  // code 285 with all 16 extra bits set, the farthest distance
  want.match(65538, 65536);
  // 32769 is one more than plain deflate can reach.
  b.match(300, 32769);    // distance code 30
  want.match(300, 32769);
  b.literals(tail);
  want.literals(tail);
  b.end_block();
  b.begin_dynamic();
  b.match(258, 49153);    // distance code 31; 258 through code 284
  want.match(258, 49153);
  // Code 285 means 3 plus its 16 extra bits in Deflate64, so with those bits zero it is 3, not the
  // fixed 258 of plain deflate.
  b.match(3, 40000, true);  // code 285 for the shortest length
  want.match(3, 40000);
  b.match(20000, 1);
  want.match(20000, 1);
  b.end_block();
  b.stored({}, true);
  ByteVec stream = b.finish();

  // The output is 156103 bytes, so a 200000-byte buffer has room for all of it, while with
  // 1000-byte reads the 65538-byte match spans at least 66 of them.
  for (auto [pull, chunk] : {std::pair<std::size_t, std::size_t>{65536, 65536}, {1, 1000}, {3, 200000}}) {
    SCOPED_TRACE(fmt::format("pull {} chunk {}", pull, chunk));
    auto out = inflate_all(InflateVariant::deflate64, stream, pull, chunk);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->size(), want.out.size());
    // Compared inside EXPECT_TRUE so that a failure does not print two large byte arrays.
    EXPECT_TRUE(*out == want.out);
  }
}

TEST(Inflater, Deflate64RoundTripsTheGreedyEncoder) {
  ByteVec block = test::random_bytes(40000, 3);
  ByteVec data = block;
  // The random block repeats at distance 40000, beyond plain deflate's 32768 but within
  // Deflate64's 65536, so the repeats can be matched only with the larger window.
  for (int i = 0; i < 3; ++i) data.insert(data.end(), block.begin(), block.end());
  ByteVec text = test::text_bytes(100000, 4);
  data.insert(data.end(), text.begin(), text.end());
  auto out = inflate_all(InflateVariant::deflate64, test::deflate64_compress(data));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(*out == data);
}

TEST(Inflater, RefusesBrokenStreams) {
  struct Case {
    const char* what;
    InflateVariant variant;
    ByteVec stream;
    std::string error;
  };
  const ByteVec one = test::bytes_of("a");
  // Hand-built dynamic headers start with the final bit, the two-bit type 2 and 14 zero bits,
  // which announce 257 literal/length codes, 1 distance code and 4 code-length codes. Symbol 18
  // repeats zero 11 times plus its seven extra bits, so 127 and 109 give 138 + 120 = 258 lengths,
  // exactly filling the table.
  std::vector<Case> cases;
  cases.push_back({"distance before the start", InflateVariant::deflate64,
                   DeflateBuilder(true).begin_fixed(true).literal('a').match(3, 2).end_block().finish(),
                   "Invalid Deflate64 data: invalid distance too far back"});
  cases.push_back({"length symbol 286", InflateVariant::deflate64,
                   DeflateBuilder(true).begin_fixed(true).literal('a').litlen_symbol(286).finish(),
                   "Invalid Deflate64 data: invalid literal/length code"});
  // Symbol 257 is a valid length of 3, so decoding gets as far as the distance. Code 30 is legal
  // in Deflate64, which is why this case uses the plain variant.
  cases.push_back({"distance code 30 in plain deflate", InflateVariant::deflate,
                   DeflateBuilder(true).begin_fixed(true).literal('a').litlen_symbol(257).distance_symbol(30).finish(),
                   "Invalid deflate data: invalid distance code"});
  cases.push_back({"block type 3", InflateVariant::deflate64, DeflateBuilder().raw_bits(1, 1).raw_bits(3, 2).finish(),
                   "Invalid Deflate64 data: invalid block type"});
  // The first 3 bits mean final and stored, and 5 more pad to a byte. The second 16-bit field must
  // be the complement of the first, 0xfffa for 5, so a repeated 5 fails.
  cases.push_back({"stored length check", InflateVariant::deflate64,
                   DeflateBuilder().raw_bits(1, 3).raw_bits(0, 5).raw_bits(5, 16).raw_bits(5, 16).finish(),
                   "Invalid Deflate64 data: stored block length check failed"});
  cases.push_back({"32 distance codes in plain deflate", InflateVariant::deflate,
                   DeflateBuilder(true).begin_dynamic(true).end_block().finish(),
                   "Invalid deflate data: too many length or distance symbols"});
  // Code-length codes for 16, 17, 18 and 0, each one bit long: too many.
  cases.push_back({"over-subscribed code lengths", InflateVariant::deflate64,
                   DeflateBuilder().raw_bits(1, 1).raw_bits(2, 2).raw_bits(0, 14).raw_bits(01111, 12).finish(),
                   "Invalid Deflate64 data: invalid code lengths set"});
  // Symbols 16 (code 1) and 0 (code 0); the first length repeats nothing.
  cases.push_back({"repeat with nothing before", InflateVariant::deflate64,
                   DeflateBuilder()
                       .raw_bits(1, 1)
                       .raw_bits(2, 2)
                       .raw_bits(0, 14)
                       .raw_bits(1, 3)
                       .raw_bits(0, 3)
                       .raw_bits(0, 3)
                       .raw_bits(1, 3)
                       .raw_bits(1, 1)
                       .raw_bits(0, 2)
                       .finish(),
                   "Invalid Deflate64 data: invalid bit length repeat"});
  // Symbols 18 (code 1) and 0 (code 0): 258 zero lengths, no end-of-block code.
  cases.push_back({"no end-of-block code", InflateVariant::deflate64,
                   DeflateBuilder()
                       .raw_bits(1, 1)
                       .raw_bits(2, 2)
                       .raw_bits(0, 14)
                       .raw_bits(0, 3)
                       .raw_bits(0, 3)
                       .raw_bits(1, 3)
                       .raw_bits(1, 3)
                       .raw_bits(1, 1)
                       .raw_bits(127, 7)
                       .raw_bits(1, 1)
                       .raw_bits(109, 7)
                       .finish(),
                   "Invalid Deflate64 data: missing end-of-block code"});
  cases.push_back({"empty stream", InflateVariant::deflate64, {}, "Deflate64 data ends early"});
  // The 3 header bits and 8 bits for 'a' leave 5 bits of padding, too few to pass for the 7-bit
  // end-of-block code.
  cases.push_back({"no end of block", InflateVariant::deflate64,
                   DeflateBuilder(true).begin_fixed(true).literals(one).finish(), "Deflate64 data ends early"});
  cases.push_back({"no final block", InflateVariant::deflate64,
                   DeflateBuilder(true).begin_fixed(false).literals(one).end_block().finish(),
                   "Deflate64 data ends early"});
  cases.push_back({"stored block cut short", InflateVariant::deflate64,
                   [&] {
                     ByteVec s = DeflateBuilder().stored(test::bytes_of("hello"), true).finish();
                     // The length field still promises 5 bytes, but only 4 follow.
                     s.pop_back();
                     return s;
                   }(),
                   "Deflate64 data ends early"});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Inflater inflater(c.variant, source_of(c.stream, 65536));
    ByteVec buf(1000);
    Result<std::size_t> got = std::size_t{0};
    // Some cases yield valid bytes before the defect, so reads go on until one fails or returns 0.
    do {
      got = inflater.read(buf);
    } while (got.ok() && *got > 0);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
    auto again = inflater.read(buf);  // errors stick
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), c.error);
  }
}

TEST(Inflater, PassesOnTheSourcesError) {
  Inflater inflater(InflateVariant::deflate64,
                    [](std::span<std::uint8_t>) -> Result<std::size_t> { return fail_text("Read error: boom"); });
  ByteVec buf(16);
  auto got = inflater.read(buf);
  ASSERT_FALSE(got.ok());
  // The text arrives unchanged, without the "Invalid Deflate64 data" prefix, so an I/O failure is
  // not mistaken for bad data.
  EXPECT_EQ(got.error(), "Read error: boom");
}

}  // namespace
}  // namespace vm::packs
