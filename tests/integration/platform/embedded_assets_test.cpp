// The table built into vm_assets holds exactly the files of the folder it was
// made from, each found through the index and decoded byte for byte.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/embedded_assets.hpp"
#include "platform/linux/brotli_decode.hpp"

namespace vm {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as empty,
// just like an empty one.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(EmbeddedAssets, MatchTheSourceFolderFileForFile) {
  const fs::path root = VM_EMBEDDED_ASSET_DIR;
  // Checked first because the directory iterator throws on a missing folder.
  ASSERT_TRUE(fs::is_directory(root)) << root;
  std::set<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // Keys are rooted at the folder: sub/a.js below it becomes "/sub/a.js".
    std::string key = "/" + entry.path().lexically_relative(root).generic_string();
    keys.insert(key);
    const platform::EmbeddedAsset* asset = app::find_embedded_asset(key);
    ASSERT_NE(asset, nullptr) << key;
    EXPECT_EQ(asset->key, key);
    auto decoded = platform::linux_shell::brotli_decode(asset->brotli);
    ASSERT_TRUE(decoded.ok()) << key << ": " << decoded.error();
    EXPECT_EQ(*decoded, read_all(entry.path())) << key;
  }
  // Without one known file, an empty folder and an empty table would compare equal below.
  EXPECT_TRUE(keys.count("/index.html"));

  std::set<std::string> listed;
  for (const auto& asset : app::all_embedded_assets()) {
    listed.insert(std::string(asset.key));
    // Comparing addresses also catches two entries sharing a key, which the set would merge into
    // one.
    EXPECT_EQ(app::find_embedded_asset(asset.key), &asset) << asset.key;
  }
  // The walk above proved every file has an entry; equality also rules out entries without a file.
  EXPECT_EQ(listed, keys);
}

TEST(EmbeddedAssets, AbsentKeysFindNothing) {
  // The explicit length 12 keeps the trailing NUL after the 11 characters of "/index.html";
  // without it the string would be the present key.
  for (const std::string& key : std::initializer_list<std::string>{"", "/", "index.html", "/index.htm", "/index.html ", "/INDEX.HTML", "/index.html/",
                          "/no/such/file.js", std::string("/index.html\0", 12)}) {
    EXPECT_EQ(app::find_embedded_asset(key), nullptr) << key;
  }
}

}  // namespace
}  // namespace vm
