#include "core/text.hpp"

#include <cstdint>

namespace vm {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one well-formed UTF-8 sequence at `i` (shortest form, no
// surrogates, at most U+10FFFF); returns its length, 0 when ill-formed.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) { cp = b0; return 1; }
  std::size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else { cp = kInvalid; return 0; }
  if (i + len > s.size()) { cp = kInvalid; return 0; }
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) { cp = kInvalid; return 0; }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { cp = kInvalid; return 0; }
  return len;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the valid sequence ending just before `end`, or 0.
std::size_t decode_before(std::string_view s, std::size_t end, char32_t& cp) {
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    std::size_t start = end - len;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) continue;  // continuation byte
    return decode_at(s, start, cp) == len ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    std::size_t n = decode_at(text, begin, cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    char32_t cp;
    std::size_t n = decode_before(text, end, cp);
    if (n == 0 || !is_white_space(cp)) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    std::size_t n = decode_at(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    std::size_t n = decode_at(text, i, cp);
    if (n > 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    // One replacement per maximal ill-formed prefix: skip the lead byte and
    // the continuation bytes that could still have belonged to it.
    out += "\xEF\xBF\xBD";
    std::size_t skip = 1;
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t want = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    while (skip < want && i + skip < text.size() &&
           (static_cast<unsigned char>(text[i + skip]) & 0xC0) == 0x80) {
      // Stop where the prefix can no longer become valid (overlong, surrogate, > U+10FFFF).
      if (skip == 1) {
        auto b1 = static_cast<unsigned char>(text[i + 1]);
        if ((lead == 0xE0 && b1 < 0xA0) || (lead == 0xED && b1 > 0x9F) || (lead == 0xF0 && b1 < 0x90) ||
            (lead == 0xF4 && b1 > 0x8F) || lead == 0xC0 || lead == 0xC1 || lead > 0xF4)
          break;
      }
      ++skip;
    }
    i += skip;
  }
  return out;
}

}  // namespace vm
