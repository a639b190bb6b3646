/*
 * Pins the text helpers byte for byte: which code points trimming and the blank test count as
 * white space, and how malformed UTF-8 is detected and repaired.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(Trim, UnicodeWhiteSpace) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"\t a b \n", "a b"},
      {"\xc2\xa0x\xc2\xa0", "x"},                    // U+00A0
      {"\xe3\x80\x80x y\xe3\x80\x80", "x y"},        // U+3000, interior space kept
      {"\xe2\x80\xa8x\xe2\x80\xa9", "x"},            // U+2028, U+2029
      {"\xe2\x80\x80\xe2\x80\x8ax\xe2\x80\xaf", "x"},  // U+2000, U+200A, U+202F
      {"\xc2\x85x\xe1\x9a\x80", "x"},                // U+0085, U+1680
      {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},            // U+FEFF is not White_Space
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},            // nor U+200B
      {"\x0b\x0c\r x", "x"},
      {"", ""},
      {" \t\xe3\x80\x80 ", ""},
      {"\xff x \xff", "\xff x \xff"},  // invalid bytes stop the trim
      {" \xff ", "\xff"},
  };
  // The quotes make leading and trailing blanks of the input visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(trimmed(c.in), c.out) << '"' << c.in << '"';
}

TEST(Trim, Blank) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\n\xc2\xa0\xe3\x80\x80"));
  EXPECT_FALSE(is_blank(" a "));
  EXPECT_FALSE(is_blank("\xef\xbb\xbf"));
}

TEST(Utf8, ValidityAndRepair) {
  EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
  // In order: a byte that cannot occur in UTF-8, a lead byte alone, an overlong form, a surrogate,
  // a value above U+10FFFF and a truncated sequence.
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
  EXPECT_EQ(to_valid_utf8("a\xffz"), "a\xef\xbf\xbdz");
  EXPECT_EQ(to_valid_utf8("a\xe2\x82z"), "a\xef\xbf\xbdz");  // one truncated sequence, one mark
  // C0 cannot begin a valid sequence, so it and AF are replaced one by one, while E2 82 above is a
  // valid beginning and gets one mark.
  EXPECT_EQ(to_valid_utf8("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(to_valid_utf8("ok \xe2\x82\xac"), "ok \xe2\x82\xac");
}

}  // namespace
}  // namespace vm
