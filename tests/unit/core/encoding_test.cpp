/*
 * Checks the byte-to-text encoders and decoders against fixed vectors, round trips and malformed
 * input, then the random helpers. Refused input comes back as a false result, so accepted results
 * are compared directly with the expected value.
 */
#include "core/encoding.hpp"

#include <gtest/gtest.h>

#include "core/random.hpp"

namespace vm {
namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Z85, RfcTestVector) {
  const Bytes hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
  EXPECT_EQ(z85_decode("HelloWorld"), hello);
}

TEST(Z85, SixteenRandomBytesGiveTwentyAlphabetCharactersAndRoundTrip) {
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  for (int i = 0; i < 50; ++i) {
    auto bytes = random_bytes(16);
    ASSERT_TRUE(bytes);
    auto text = z85_encode(*bytes);
    ASSERT_TRUE(text);
    ASSERT_EQ(text->size(), 20u);
    EXPECT_EQ(text->find_first_not_of(alphabet), std::string::npos) << *text;
    EXPECT_EQ(z85_decode(*text), *bytes);
  }
  // The largest and smallest four-byte groups. "%nSc0" has the digits 82, 23, 54, 12, 0 in base
  // 85, which add up to 4294967295; "%nSc1" below is therefore one too many for 32 bits.
  const Bytes ones(4, 0xFF), zeros(4, 0);
  EXPECT_EQ(z85_encode(ones), "%nSc0");
  EXPECT_EQ(z85_encode(zeros), "00000");
}

TEST(Z85, Refusals) {
  EXPECT_FALSE(z85_encode(Bytes(5, 1)));
  EXPECT_FALSE(z85_decode("Hello Worl"));  // space is not in the alphabet
  EXPECT_FALSE(z85_decode("Hell"));        // not a multiple of five
  EXPECT_FALSE(z85_decode("%nSc1"));       // above 2^32 - 1
}

TEST(Hex, EncodesLowerAndDecodesEitherCase) {
  const Bytes b = {0x00, 0xAB, 0xcd, 0xEF, 0x10};
  EXPECT_EQ(hex_lower(b), "00abcdef10");
  EXPECT_EQ(hex_decode("00abcdef10"), b);
  EXPECT_EQ(hex_decode("00ABCDEF10"), b);
  EXPECT_EQ(hex_decode("00AbCdeF10"), b);
  EXPECT_EQ(hex_decode(""), Bytes{});
  EXPECT_FALSE(hex_decode("abc"));
  // The length is even here, so the refusal comes from the character and not from the length.
  EXPECT_FALSE(hex_decode("0g"));
  EXPECT_FALSE(hex_decode(" 0"));
}

TEST(Base64, StandardAndUrlForms) {
  struct Case {
    const char* plain;
    const char* standard;
    const char* url_nopad;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"\xfb\xff\xfe", "+//+", "-__-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(bytes_of(c.plain)), c.standard);
    EXPECT_EQ(base64url_encode_nopad(bytes_of(c.plain)), c.url_nopad);
    EXPECT_EQ(base64_decode(c.standard), bytes_of(c.plain)) << c.standard;
  }
  // "Zh==" has correct padding, but h is 33 (100001) and its last four bits belong to no byte;
  // they must be zero, as in "Zg==". The others have wrong padding or URL-form characters.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v-_==", "Zh==", "Zg==Zg==", "=Zg="}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST(Random, UuidV4Form) {
  auto a = random_uuid_v4(), b = random_uuid_v4();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(a[i], '-');
  // Index 14 holds the version; index 19 holds the variant, whose top bits 10 leave only 8, 9, a
  // or b.
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  EXPECT_EQ(random_bytes(0)->size(), 0u);
}

}  // namespace
}  // namespace vm
