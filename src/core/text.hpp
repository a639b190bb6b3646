#pragma once
// Text helpers: Unicode White_Space trimming and UTF-8 checks.
#include <string>
#include <string_view>

namespace vm {

// Removes the Unicode White_Space set (U+0009-000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000) at both ends.
std::string_view trim_unicode(std::string_view text);
inline std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }
// Empty or only White_Space.
inline bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_valid_utf8(std::string_view text);
// Bytes in the character set a content type's "charset" label names, as
// UTF-8: a byte-order mark decides first; the Western single-byte labels
// read as windows-1252 (as web clients read them) and "utf-16" without a
// mark as little-endian; any other label the system's converter (iconv)
// knows is converted by it; no label or an unknown one reads as UTF-8.
// Bytes that do not decode become U+FFFD.
std::string decode_charset(std::string_view bytes, std::string_view label);

// Holds a control character: U+0000-001F, U+007F or U+0080-009F (as UTF-8).
bool has_control_character(std::string_view text);
// Invalid sequences replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace vm
