#include "service/api_url.hpp"

#include <gtest/gtest.h>

namespace vm::service {
namespace {

constexpr const char* kPrimary = "https://api.vorn.test/api/v1";
constexpr const char* kMirror = "https://mirror.vorn.test:8443/api/v1";

TEST(BaseOrigin, Forms) {
  EXPECT_EQ(base_origin(kPrimary), "https://api.vorn.test");
  EXPECT_EQ(base_origin(kMirror), "https://mirror.vorn.test:8443");
  EXPECT_EQ(base_origin("http://127.0.0.1:9/other/path"), "http://127.0.0.1:9");
}

TEST(RewriteUrlForRoute, MirrorActive) {
  struct Case {
    std::string url;
    std::string expected;
  };
  const Case cases[] = {
      {"https://api.vorn.test/files/a.jar", "https://mirror.vorn.test:8443/files/a.jar"},
      {"https://api.vorn.test", "https://mirror.vorn.test:8443"},
      {"https://api.vorn.test?x=1", "https://mirror.vorn.test:8443?x=1"},
      {"https://api.vorn.test#f", "https://mirror.vorn.test:8443#f"},
      {"https://api.vorn.test/api/v1/packs/x", "https://mirror.vorn.test:8443/api/v1/packs/x"},
      // A bare prefix is another host or port: left alone.
      {"https://api.vorn.test.evil.example/a.jar", "https://api.vorn.test.evil.example/a.jar"},
      {"https://api.vorn.test:444/a.jar", "https://api.vorn.test:444/a.jar"},
      {"https://cdn.vorn.test/a.jar", "https://cdn.vorn.test/a.jar"},
      {"http://api.vorn.test/a.jar", "http://api.vorn.test/a.jar"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_url_for_route(c.url, kMirror, kPrimary, kMirror), c.expected) << c.url;
}

TEST(RewriteUrlForRoute, PrimaryActiveLeavesEverything) {
  EXPECT_EQ(rewrite_url_for_route("https://api.vorn.test/a.jar", kPrimary, kPrimary, kMirror),
            "https://api.vorn.test/a.jar");
}

TEST(RewriteUrlForRoute, FollowsTheApisActiveBase) {
  RouteState state;
  Api api({kPrimary, kMirror}, state);
  EXPECT_EQ(rewrite_url_for_route(api, "https://api.vorn.test/a"), "https://api.vorn.test/a");
  state.set(1);
  EXPECT_EQ(rewrite_url_for_route(api, "https://api.vorn.test/a"), "https://mirror.vorn.test:8443/a");
}

TEST(PercentEncode, SegmentsAndQueryValues) {
  EXPECT_EQ(percent_encode("pack-1_a.b~c"), "pack-1_a.b~c");
  EXPECT_EQ(percent_encode("a/b"), "a%2Fb");
  EXPECT_EQ(percent_encode("../x"), "..%2Fx");
  EXPECT_EQ(percent_encode("a b?c#d&e=f+g%"), "a%20b%3Fc%23d%26e%3Df%2Bg%25");
  EXPECT_EQ(percent_encode("\xd0\xaf"), "%D0%AF");
  EXPECT_EQ(percent_encode("0.5.4-beta+7"), "0.5.4-beta%2B7");
}

TEST(PathSegment, UnusableIds) {
  EXPECT_FALSE(is_usable_path_segment(""));
  EXPECT_FALSE(is_usable_path_segment("."));
  EXPECT_FALSE(is_usable_path_segment(".."));
  EXPECT_TRUE(is_usable_path_segment("..."));
  EXPECT_TRUE(is_usable_path_segment("pack"));
}

}  // namespace
}  // namespace vm::service
