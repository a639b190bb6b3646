// The generated perfect-hash index over many keys (300 files in 7 folders):
// every key finds its own entry and near misses find nothing.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/embedded_assets.hpp"
#include "platform/linux/brotli_decode.hpp"

namespace vm {
namespace {

TEST(EmbedIndex, EveryKeyFindsItsOwnEntry) {
  auto all = app::all_embedded_assets();
  ASSERT_EQ(all.size(), 300u);
  std::set<std::string> seen;
  for (int i = 1; i <= 300; ++i) {
    // The remainder picks the folder, so 300 (7 * 42 + 6) becomes "/d6/file-300.txt".
    std::string key = "/d" + std::to_string(i % 7) + "/file-" + std::to_string(i) + ".txt";
    const platform::EmbeddedAsset* asset = app::find_embedded_asset(key);
    ASSERT_NE(asset, nullptr) << key;
    EXPECT_EQ(asset->key, key);
    auto text = platform::linux_shell::brotli_decode(asset->brotli);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "file " + std::to_string(i) + "\n");
    seen.insert(key);
  }
  // The number in each name keeps the keys distinct, so 300 different keys found in a table of 300
  // leave no entry over.
  EXPECT_EQ(seen.size(), 300u);
}

TEST(EmbedIndex, NearMissesFindNothing) {
  for (int i = 1; i <= 300; ++i) {
    std::string key = "/d" + std::to_string(i % 7) + "/file-" + std::to_string(i) + ".txt";
    // A perfect hash still gives a slot for a string outside its key set, so only comparing the
    // whole stored key can turn these away.
    EXPECT_EQ(app::find_embedded_asset(key + "x"), nullptr);
    EXPECT_EQ(app::find_embedded_asset(key.substr(1)), nullptr);
    // Same length and file name, wrong folder: for 6 the key "/d6/file-6.txt" is asked for as
    // "/d0/file-6.txt".
    EXPECT_EQ(app::find_embedded_asset("/d" + std::to_string((i + 1) % 7) + "/file-" + std::to_string(i) + ".txt"),
              nullptr);
  }
}

}  // namespace
}  // namespace vm
