#pragma once
// The application version text and semantic-version comparison.
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace vm {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release part, without "-"
  std::string build;  // build part, without "+"
};

std::optional<SemVer> parse_semver(std::string_view text);
// major.minor.patch[-pre][+build]
std::string format_semver(const SemVer& v);
// Semantic-version precedence (build part ignored).
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

// The running launcher's version text ("0.5.4" in this build).
const std::string& format_app_version();

}  // namespace vm
