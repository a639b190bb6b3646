#include "core/text.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <cstdint>
#include <cstring>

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
    // Plain ASCII, the bulk of most texts, eight bytes at a time.
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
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

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_windows_1252_label(std::string_view label) {
  static constexpr std::string_view kLabels[] = {"windows-1252", "cp1252",    "x-cp1252", "iso-8859-1",
                                                 "iso8859-1",    "iso_8859-1", "latin1",   "l1",
                                                 "us-ascii",     "ascii",      "ansi_x3.4-1968", "iso-ir-100"};
  for (auto l : kLabels)
    if (label == l) return true;
  return false;
}

std::string decode_windows_1252(std::string_view bytes) {
  // 0x80-0x9F; the five unassigned bytes map to their C1 controls.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    if (b >= 0x80 && b <= 0x9F) append_utf8(out, kHigh[b - 0x80]);
    else append_utf8(out, b);
  }
  return out;
}

// A label the converter may be asked about: a plain name, never one of its
// "//" suffixes or a path.
bool is_plain_label(std::string_view label) {
  if (label.empty() || label.size() > 40) return false;
  for (char c : label)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':'))
      return false;
  return true;
}

// Through iconv; nullopt when it does not know the label. A sequence it
// cannot convert becomes U+FFFD and the next byte is tried.
std::optional<std::string> decode_with_iconv(std::string_view bytes, const std::string& label) {
  // Units of the wider encodings are skipped whole after a fault.
  const std::size_t unit = label.rfind("utf-32", 0) == 0 || label.rfind("ucs-4", 0) == 0   ? 4
                           : label.rfind("utf-16", 0) == 0 || label.rfind("ucs-2", 0) == 0 ? 2
                                                                                           : 1;
  iconv_t cd = iconv_open("UTF-8", label.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.resize(bytes.size() * 2 + 16);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::size_t used = 0;
  bool flushed = false;
  while (true) {
    if (out.size() - used < 16) out.resize(out.size() * 2);
    char* dst = out.data() + used;
    std::size_t dst_left = out.size() - used;
    // A last call with no input writes what a stateful decoder still holds.
    std::size_t rc = in_left > 0 ? iconv(cd, &in, &in_left, &dst, &dst_left) : iconv(cd, nullptr, nullptr, &dst, &dst_left);
    used = out.size() - dst_left;
    if (rc != static_cast<std::size_t>(-1)) {
      if (in_left == 0) {
        if (flushed) break;
        flushed = true;
      }
      continue;
    }
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else if (errno == EILSEQ || errno == EINVAL) {
      // Not convertible, or cut off at the end: one replacement, one byte on.
      out.resize(std::max(out.size(), used + kReplacement.size() + 16));
      out.replace(used, kReplacement.size(), kReplacement);
      used += kReplacement.size();
      const std::size_t skip = std::min(unit, in_left);
      in += skip;
      in_left -= skip;
    } else {
      break;
    }
  }
  iconv_close(cd);
  out.resize(used);
  return out;
}

}  // namespace

std::string decode_charset(std::string_view bytes, std::string_view label_text) {
  std::string label;
  for (char c : trim_unicode(label_text)) label.push_back(ascii_lower(c));
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return to_valid_utf8(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFF\xFE") {
    bytes.remove_prefix(2);
    label = "utf-16le";
  } else if (bytes.substr(0, 2) == "\xFE\xFF") {
    bytes.remove_prefix(2);
    label = "utf-16be";
  } else if (label == "utf-16") {
    label = "utf-16le";
  }
  if (label.empty() || label == "utf-8" || label == "utf8") return to_valid_utf8(bytes);
  if (is_windows_1252_label(label)) return decode_windows_1252(bytes);
  if (is_plain_label(label)) {
    if (auto converted = decode_with_iconv(bytes, label)) return to_valid_utf8(*converted);
  }
  return to_valid_utf8(bytes);
}

}  // namespace vm
