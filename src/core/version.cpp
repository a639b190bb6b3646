/*
 * Turns version text into numbers plus pre-release and build parts, prints it back, and orders two
 * versions. Parsing cuts the text from the right, build part first and then pre-release, and
 * rejects malformed input with nullopt instead of repairing it. The comparison relies on that
 * checking: pre-release numbers without leading zeros can be ordered by their length. The
 * application's own version text goes through the same parser and formatter.
 */
#include "core/version.hpp"

#include <charconv>

#include "core/build_config.hpp"

namespace vm {
namespace {

// Accepts "0" but not "01", and the end check refuses trailing characters such as "1a". A value
// too large for the type fails through `ec`.
bool parse_number(std::string_view s, unsigned long long& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && p == s.data() + s.size();
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// Dot-separated non-empty identifiers; numeric ones in pre-release parts
// without leading zeros.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    // A trailing dot leaves `start` at the end of the text, so the next part is empty and "a." is
    // refused just as "a..b" is.
    auto dot = s.find('.', start);
    auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!is_ident_char(c)) return false;
    if (numeric_rule && is_numeric(part) && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool an = is_numeric(a), bn = is_numeric(b);
  if (an && bn) {
    // Digits are never converted, so identifiers of any length compare without overflow: "9" is
    // shorter than "10" and sorts first, while equal lengths fall through to a text comparison.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (an) return std::strong_ordering::less;  // numeric identifiers sort first
  if (bn) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build part goes first because it may itself hold "-": in "1.0.0+a-b" the dash belongs to
  // the build, not to a pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  auto d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, d1), v.major) || !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(text.substr(d2 + 1), v.patch))
    return std::nullopt;
  return v;
}

std::string format_semver(const SemVer& v) {
  std::string out = std::to_string(v.major) + '.' + std::to_string(v.minor) + '.' + std::to_string(v.patch);
  if (!v.pre.empty()) out += '-' + v.pre;
  if (!v.build.empty()) out += '+' + v.build;
  return out;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release sorts before the release itself.
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  std::string_view pa = a.pre, pb = b.pre;
  while (true) {
    auto da = pa.find('.'), db = pb.find('.');
    auto ia = pa.substr(0, da), ib = pb.substr(0, db);
    if (auto c = compare_identifier(ia, ib); c != 0) return c;
    bool ea = da == std::string_view::npos, eb = db == std::string_view::npos;
    // All identifiers so far were equal, so the side that runs out first is lower: "alpha" sorts
    // before "alpha.1".
    if (ea || eb) {
      if (ea && eb) return std::strong_ordering::equal;
      return ea ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    pa = pa.substr(da + 1);
    pb = pb.substr(db + 1);
  }
}

const std::string& format_app_version() {
  // Built once on first call; a build version that does not parse is shown unchanged.
  static const std::string text = [] {
    auto v = parse_semver(build::kVersion);
    return v ? format_semver(*v) : std::string(build::kVersion);
  }();
  return text;
}

}  // namespace vm
