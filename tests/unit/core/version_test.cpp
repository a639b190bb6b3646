/*
 * Checks that version texts survive parsing and formatting unchanged, that malformed ones are
 * refused, and that versions sort by semantic version precedence.
 */
#include "core/version.hpp"

#include <gtest/gtest.h>

namespace vm {
namespace {

TEST(Version, AppVersionIsTheBuildVersion) { EXPECT_EQ(format_app_version(), "0.5.4"); }

TEST(Version, ParseAndFormat) {
  for (const char* text : {"0.5.4", "1.2.3-rc.1", "1.2.3+build.7", "10.20.30-alpha-1.0+x"}) {
    auto v = parse_semver(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(format_semver(*v), text);
  }
  // Leading zeros are refused in the core numbers and in numeric pre-release parts, as are empty
  // parts.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.x", "v1.2.3", "1.2.3-a..b"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(Version, Precedence) {
  // Only neighbours are compared, so the list must stay strictly ascending; beta.2 before beta.11
  // shows numeric parts compared as numbers.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = *parse_semver(ascending[i]), b = *parse_semver(ascending[i + 1]);
    EXPECT_TRUE(compare_semver(a, b) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_semver(b, a) > 0);
  }
  // Build metadata takes no part in the order.
  EXPECT_TRUE(compare_semver(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")) == 0);
}

}  // namespace
}  // namespace vm
