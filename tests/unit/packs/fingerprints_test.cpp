#include "packs/fingerprints.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "packs/install_layout.hpp"
#include "support/packs_test_helpers.hpp"
#include "support/temp_dir.hpp"

namespace vm::packs {
namespace {

using vm::test::read_test_file;
using vm::test::write_test_file;

constexpr const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

PackFile file(std::string path, std::string sha = "aa", std::uint64_t size = 1, bool verify_always = false) {
  PackFile f;
  f.id = "id-" + path;
  f.pack_id = "p";
  f.path = std::move(path);
  f.file_type = "mod";
  f.sha256 = std::move(sha);
  f.size = size;
  f.verify_always = verify_always;
  f.download_url = "http://x/" + f.path;
  return f;
}

TEST(Fingerprint, EmptyManifestIsDigestOfNothing) { EXPECT_EQ(manifest_fingerprint({}), kEmptySha); }

TEST(Fingerprint, HashesSortedLinesWithStrictFlag) {
  std::vector<PackFile> files = {file("mods/b.jar", "bb", 2), file("config/a.cfg", "aa", 10)};
  EXPECT_EQ(manifest_fingerprint(files), sha256_hex(std::string_view("config/a.cfg:aa:10:0\nmods/b.jar:bb:2:1\n")));
}

TEST(Fingerprint, WhatChangesIt) {
  std::vector<PackFile> base = {file("config/a.cfg"), file("mods/b.jar", "bb", 2)};
  const auto fp = manifest_fingerprint(base);

  auto reordered = std::vector<PackFile>{base[1], base[0]};
  EXPECT_EQ(manifest_fingerprint(reordered), fp);

  auto other_ids = base;
  other_ids[0].id = "zzz";
  other_ids[0].download_url = "http://elsewhere/";
  other_ids[0].requires_auth = true;
  EXPECT_EQ(manifest_fingerprint(other_ids), fp);

  auto verify_config = base;
  verify_config[0].verify_always = true;
  EXPECT_NE(manifest_fingerprint(verify_config), fp);

  auto verify_mod = base;
  verify_mod[1].verify_always = true;
  EXPECT_EQ(manifest_fingerprint(verify_mod), fp);

  auto resized = base;
  resized[0].size = 99;
  EXPECT_NE(manifest_fingerprint(resized), fp);
}

TEST(Fingerprint, AssetsFingerprintKeepsOnlyAssetObjects) {
  std::vector<PackFile> files = {file("assets/objects/ab/x", "s1", 5), file("assets/indexes/1.json"),
                                 file("assets/objects"), file("mods/a.jar")};
  EXPECT_EQ(assets_fingerprint(files), sha256_hex(std::string_view("assets/objects/ab/x:s1:5\n")));
  EXPECT_EQ(assets_fingerprint({file("mods/a.jar")}), kEmptySha);
}

TEST(Fingerprint, MapAssetObjectFilesLaterWins) {
  auto map = map_asset_object_files({file("assets/objects/a", "1"), file("mods/x"), file("assets/objects/a", "2")});
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("assets/objects/a").sha256, "2");
}

TEST(FileDigest, StreamsAndRefusesWhatCannotBeRead) {
  vm::test::TempDir dir;
  write_test_file(dir.path() / "empty", "");
  EXPECT_EQ(sha256_file_hex(dir.path() / "empty"), kEmptySha);
  std::string big(200 * 1024 + 7, 'q');
  write_test_file(dir.path() / "big", big);
  EXPECT_EQ(sha256_file_hex(dir.path() / "big"), sha256_hex(std::string_view(big)));
  EXPECT_FALSE(sha256_file_hex(dir.path() / "missing").has_value());
  EXPECT_FALSE(sha256_file_hex(dir.path()).has_value());
  if (::geteuid() != 0) {  // root reads anything
    write_test_file(dir.path() / "locked", "x");
    ::chmod((dir.path() / "locked").c_str(), 0);
    EXPECT_FALSE(sha256_file_hex(dir.path() / "locked").has_value());
  }
}

TEST(HashFile, ReadsExactContent) {
  vm::test::TempDir dir;
  EXPECT_FALSE(read_manifest_hash(dir.path()).has_value());
  write_manifest_hash(dir.path(), "abc");
  EXPECT_EQ(read_manifest_hash(dir.path()), "abc");
  EXPECT_EQ(read_test_file(dir.path() / ".manifest_hash"), "abc");
  write_test_file(dir.path() / ".manifest_hash", "abc\n");
  EXPECT_EQ(read_manifest_hash(dir.path()), "abc\n");
  write_test_file(dir.path() / ".manifest_hash", "\xff\xfe");
  EXPECT_FALSE(read_manifest_hash(dir.path()).has_value());
  EXPECT_TRUE(remove_manifest_hash(dir.path()).ok());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".manifest_hash"));
  EXPECT_TRUE(remove_manifest_hash(dir.path()).ok());
  // A missing instance folder: the write is dropped.
  write_manifest_hash(dir.path() / "missing", "abc");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(Cache, RoundTripAndLaterEntryWins) {
  vm::test::TempDir dir;
  save_manifest_cache(dir.path(), {file("mods/a.jar", "1"), file("mods/b.jar", "2"), file("mods/a.jar", "3")});
  auto cache = load_manifest_cache(dir.path());
  EXPECT_EQ(cache, (ManifestCache{{"mods/a.jar", "3"}, {"mods/b.jar", "2"}}));
  EXPECT_EQ(read_test_file(dir.path() / ".manifest_cache.json"), R"({"mods/a.jar":"3","mods/b.jar":"2"})");
  save_manifest_cache(dir.path(), {});
  EXPECT_EQ(read_test_file(dir.path() / ".manifest_cache.json"), "{}");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".manifest_cache.json.tmp"));
}

// A removed cache no longer loads; the next write goes over its old text,
// and a shorter text leaves nothing of the longer one behind.
TEST(Cache, RemovedThenWrittenAgain) {
  vm::test::TempDir dir;
  const auto cache_file = dir.path() / ".manifest_cache.json";
  save_manifest_cache(dir.path(), {file("mods/a-long-name.jar", std::string(64, 'a')), file("mods/b.jar", "2")});
  EXPECT_TRUE(remove_manifest_cache(dir.path()).ok());
  EXPECT_FALSE(std::filesystem::exists(cache_file));
  EXPECT_TRUE(load_manifest_cache(dir.path()).empty());
  EXPECT_TRUE(remove_manifest_cache(dir.path()).ok());
  save_manifest_cache(dir.path(), {file("mods/c.jar", "3")});
  EXPECT_EQ(read_test_file(cache_file), R"({"mods/c.jar":"3"})");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".manifest_cache.json.tmp"));
  // Anything but a file there is removed as before.
  std::filesystem::remove(cache_file);
  std::filesystem::create_directory(cache_file);
  EXPECT_TRUE(remove_manifest_cache(dir.path()).ok());
  EXPECT_FALSE(std::filesystem::exists(cache_file));
}

// 4,500 entries with paths of 2 KB give a cache text of about 9.3 MB, past
// what the records' small-file bound once allowed; every entry comes back.
TEST(Cache, LargeManifestRoundTrips) {
  vm::test::TempDir dir;
  std::vector<PackFile> files;
  std::string folder = "config/";
  for (char c = 'a'; c < 'i'; ++c) folder += std::string(250, c) + "/";
  for (int i = 0; i < 4'500; ++i) files.push_back(file(folder + std::to_string(i), sha256_hex(std::to_string(i))));
  save_manifest_cache(dir.path(), files);
  const auto size = std::filesystem::file_size(dir.path() / ".manifest_cache.json");
  ASSERT_GT(size, 8u * 1024 * 1024);
  EXPECT_LE(size, kManifestCacheReadLimit);
  const ManifestCache cache = load_manifest_cache(dir.path());
  ASSERT_EQ(cache.size(), files.size());
  for (const auto& f : files) {
    auto it = cache.find(f.path);
    ASSERT_NE(it, cache.end()) << f.path;
    EXPECT_EQ(it->second, f.sha256);
  }
}

// The read bound is the manifest's: a cache member is never longer than the
// path and sha256 texts of its manifest entry, whatever they hold.
TEST(Cache, NeverLongerThanTheManifestEntries) {
  struct Case {
    const char* name;
    std::string path;
    std::string sha;
  };
  const std::vector<Case> cases = {
      {"plain", "mods/a.jar", std::string(64, 'a')},
      {"quote and backslash", "mods/a\"b\\c.jar", "\"\\"},
      {"non-ASCII", "mods/\xd0\x9c\xd0\xbe\xd0\xb4.jar", "\xe2\x9c\x94"},
      {"control characters in the hash", "mods/a.jar", std::string("\x01\n\x1f\x7f", 4)},
      {"empty hash", "mods/a.jar", ""},
  };
  for (const auto& c : cases) {
    PackFile f = file(c.path, c.sha);
    // The shortest entry a manifest can give: the array form, nothing but the
    // fields it needs, each value in its shortest escaping.
    Json entry = Json::array({"", "", c.path, "", c.sha, 0, false, false, false, ""});
    ASSERT_TRUE(read_pack_file_list(Json::array({entry})).ok()) << c.name;
    EXPECT_LE(manifest_cache_text({f}).size(), dump_compact(Json::array({entry})).size()) << c.name;
  }
}

TEST(Cache, UnusableContentLoadsEmpty) {
  vm::test::TempDir dir;
  EXPECT_TRUE(load_manifest_cache(dir.path()).empty());
  for (const char* text : {R"(["a"])", R"({"a":1})", R"({"a":"x"} trailing)", "not json", "\xff"}) {
    write_test_file(dir.path() / ".manifest_cache.json", text);
    EXPECT_TRUE(load_manifest_cache(dir.path()).empty()) << text;
  }
  write_test_file(dir.path() / ".manifest_cache.json", " {\"a\":\"1\",\"a\":\"2\"} \n");
  EXPECT_EQ(load_manifest_cache(dir.path()), (ManifestCache{{"a", "2"}}));
}

// The compact text the launcher writes is read without a JSON tree; every
// other text by the strict reader. Both give the same map for the same JSON,
// and near misses of the compact form are neither taken wrongly nor lost.
TEST(Cache, CompactAndGeneralFormsReadAlike) {
  struct Case {
    std::string text;
    ManifestCache want;
  };
  const std::vector<Case> cases = {
      {"{}", {}},
      {R"({"mods/a.jar":"1","mods/b.jar":"2"})", {{"mods/a.jar", "1"}, {"mods/b.jar", "2"}}},
      {R"({"a":"1","b":"2","a":"3"})", {{"a", "3"}, {"b", "2"}}},
      {R"({"a:b,c":"x,y:z"})", {{"a:b,c", "x,y:z"}}},
      {"{\"\xc3\xa9\":\"\x7f\"}", {{"\xc3\xa9", "\x7f"}}},
      // Escapes and white space: the strict reader.
      {R"({"a\"b":"\u0031","c\\d":"\/"})", {{"a\"b", "1"}, {"c\\d", "/"}}},
      {R"({ "a" : "1" , "b":"2"})", {{"a", "1"}, {"b", "2"}}},
      {"\n{\"a\":\"1\"}\t", {{"a", "1"}}},
      // Nothing usable.
      {R"({"a":"1",})", {}},
      {R"({"a":"1""b":"2"})", {}},
      {R"({"a""1"})", {}},
      {R"({"a":"1"}})", {}},
      {R"({"a":"1)", {}},
      {R"({"a":)", {}},
      {R"({"a")", {}},
      {R"({")", {}},
      {"{", {}},
      {"}", {}},
      {"", {}},
      {R"({"a":"1","b":2})", {}},
      {R"({"a":"1","b":null})", {}},
      {R"({"a":["1"]})", {}},
      {"{\"a\":\"\t\"}", {}},
      {std::string("{\"a\":\"1\"}\0x", 11), {}},
      {std::string("{\"a\0\":\"1\"}", 10), {}},
      {"{\"\xed\xa0\x80\":\"1\"}", {}},
      {"{\"a\":\"\xc3\"}", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(manifest_cache_from_text(c.text), c.want) << c.text;
    // The index a full road reads holds the same entries, each once.
    const auto index = ManifestCacheIndex::from_text(c.text);
    EXPECT_EQ(index.entries().size(), c.want.size()) << c.text;
    for (const auto& [path, sha] : c.want) EXPECT_EQ(index.find(path), sha) << c.text;
    EXPECT_FALSE(index.find("absent").has_value()) << c.text;
  }
}

// Moving the index keeps its views good, a text short enough to be held
// inline included; a large one finds every entry.
TEST(Cache, IndexMovesAndScales) {
  auto small = ManifestCacheIndex::from_text(R"({"a":"b"})");
  ManifestCacheIndex moved = std::move(small);
  EXPECT_EQ(moved.find("a"), "b");
  std::vector<PackFile> files;
  for (int i = 0; i < 20'000; ++i) files.push_back(file("mods/m" + std::to_string(i), std::to_string(i)));
  const auto big = ManifestCacheIndex::from_text(manifest_cache_text(files));
  ASSERT_EQ(big.entries().size(), files.size());
  for (const auto& f : files) ASSERT_EQ(big.find(f.path), f.sha256) << f.path;
}

}  // namespace
}  // namespace vm::packs
