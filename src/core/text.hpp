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

bool is_valid_utf8(std::string_view text);
// Invalid sequences replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace vm
