/*
 * Covers the decisions made before asset shards are downloaded: whether shards are worth using,
 * which shards of a manifest are acceptable and in what order, and which record describes a
 * shard's archive for download. A grouped layout splits the asset objects over several shards that
 * name their files, and planning checks them one rule after another. A legacy shard names no files
 * and has to cover the whole set of asset objects. The planning tests build a valid manifest and
 * spoil one detail per row, so the resulting error shows which rule came first.
 */
#include "packs/shard_plan.hpp"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "packs/fingerprints.hpp"

namespace vm::packs {
namespace {

using ::testing::ElementsAre;

// The same hash is used throughout, so records made here differ by path and size alone. The id is
// copied from path before path is moved.
PackFile file(std::string path, std::uint64_t size = 1) {
  PackFile f;
  f.id = path;
  f.pack_id = "p";
  f.path = std::move(path);
  f.file_type = "asset";
  f.sha256 = std::string(64, 'a');
  f.size = size;
  f.download_url = "http://x/f";
  return f;
}

// The folder is i modulo 256 in hex, and the running number in the name keeps the paths unique: i
// = 256 gives assets/objects/00/o256, beside 00/o0.
std::vector<PackFile> files_of_sizes(std::size_t n, std::uint64_t size) {
  std::vector<PackFile> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(file(fmt::format("assets/objects/{:02x}/o{}", i % 256, i), size));
  return out;
}

// The pointers refer to elements of the given vector, so it must outlive them and must not be
// resized in the meantime.
std::vector<const PackFile*> refs(const std::vector<PackFile>& files) {
  std::vector<const PackFile*> out;
  for (const auto& f : files) out.push_back(&f);
  return out;
}

// Either limit is enough by itself: at least 100 files, or at least 64 MiB in total. The rows sit
// on both sides of each limit.
TEST(ShardEntryRule, FileCountOrSizeDecides) {
  struct Case {
    const char* name;
    std::vector<PackFile> fetch;
    bool runs;
  };
  // Two equal halves reach the limit exactly, and taking one byte from the second falls short. The
  // sum is what counts, since neither file is large enough alone. The literal sizes in the table
  // fix the limit independently of the constant.
  std::vector<PackFile> two_halves = files_of_sizes(2, kAssetShardMinBytes / 2);
  std::vector<PackFile> just_short = two_halves;
  just_short[1].size -= 1;
  std::vector<PackFile> huge = files_of_sizes(2, UINT64_MAX);  // the sum must not wrap around
  const std::vector<Case> cases = {
      {"nothing", {}, false},
      {"99 files of 1 byte", files_of_sizes(99, 1), false},
      {"100 files of 1 byte", files_of_sizes(100, 1), true},
      {"one file of 64 MiB", files_of_sizes(1, 67'108'864), true},
      {"one file a byte short of 64 MiB", files_of_sizes(1, 67'108'863), false},
      {"two files that add up to 64 MiB", two_halves, true},
      {"two files a byte short", just_short, false},
      {"sizes past the largest value", huge, true},
      {"empty files", files_of_sizes(5, 0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_shard_stage_applies(c.fetch), c.runs) << c.name;
}

TEST(ShardEntryRule, OnlyAssetObjectsOfTheFetchListCountInItsOrder) {
  // The prefix must match exactly, with the same case, forward slashes and the slash at its end.
  // That rules out objectsX, "Assets" and the backslash form, while the bare prefix itself still
  // counts.
  std::vector<PackFile> fetch = {file("assets/objects/b"),  file("assets/objectsX/a"), file("Assets/objects/a"),
                                 file("mods/a.jar"),       file("assets/objects/"),   file("assets\\objects\\c"),
                                 file("assets/objects/a")};
  std::vector<std::string> paths;
  for (const auto& f : asset_files_to_fetch(refs(fetch))) paths.push_back(f.path);
  // The order is that of the fetch list; sorting would have put "a" before "b".
  EXPECT_THAT(paths, ElementsAre("assets/objects/b", "assets/objects/", "assets/objects/a"));

  // 99 assets and many other files: still skipped.
  std::vector<PackFile> mixed = files_of_sizes(99, 1);
  for (int i = 0; i < 50; ++i) mixed.push_back(file(fmt::format("assets/objectsX/{}", i)));
  // 149 files would pass the count of 100, but 50 of them are no asset objects and must be
  // filtered out before the rule is applied.
  EXPECT_FALSE(asset_shard_stage_applies(asset_files_to_fetch(refs(mixed))));
}

TEST(ShardLists, CursorsCopiesAndOrder) {
  std::vector<PackFile> list = {file("mods/a"), file("assets/objects/1"), file("x"), file("assets/objects/2")};
  // The function moves the cursor past the file it returns, so repeated calls walk the list: index
  // 1, then index 3, then nothing. The caller starts at 0 and keeps the variable between calls.
  std::size_t cursor = 0;
  auto first = next_asset_object_file(list, cursor);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->path, "assets/objects/1");
  EXPECT_EQ(next_asset_object_file(list, cursor)->path, "assets/objects/2");
  EXPECT_FALSE(next_asset_object_file(list, cursor).has_value());

  // The set answers membership only. Results follow the order of the path vector, because an
  // unordered set has no order to rely on.
  std::unordered_set<std::string> set = {"b", "d"};
  std::vector<std::string> paths = {"a", "b", "c", "d"};
  // The cursor was left at the end of the other list and has to start again.
  cursor = 0;
  EXPECT_EQ(next_path_in_set(paths, set, cursor), "b");
  EXPECT_EQ(next_path_in_set(paths, set, cursor), "d");
  EXPECT_FALSE(next_path_in_set(paths, set, cursor).has_value());

  AssetMap assets = map_asset_object_files({file("assets/objects/1", 1), file("assets/objects/2", 2),
                                            file("assets/objects/1", 3)});
  std::vector<std::uint64_t> sizes;
  // The output follows the order of the requested paths, and a path missing from the map is passed
  // over silently. A caller that must detect unknown files has to check for them separately.
  for (const auto& f : collect_files_by_path({"assets/objects/2", "assets/objects/none", "assets/objects/1"}, assets))
    sizes.push_back(f.size);
  EXPECT_THAT(sizes, ElementsAre(2u, 3u));  // the later of two entries of a path

  std::vector<AssetShard> shards(5);
  // Indexes 0 and 2 each occur twice. Shards with the same index keep their relative order, so s1
  // stays before s3 and s0 before s4, which an unstable sort would not guarantee.
  const std::uint32_t parts[] = {2, 0, 1, 0, 2};
  for (std::size_t i = 0; i < 5; ++i) {
    shards[i].id = fmt::format("s{}", i);
    shards[i].part_index = parts[i];
  }
  sort_shards_by_part_index(shards);
  std::vector<std::string> ids;
  for (const auto& s : shards) ids.push_back(s.id);
  EXPECT_THAT(ids, ElementsAre("s1", "s3", "s2", "s0", "s4"));
}

TEST(ShardArchive, PathAndDownloadRecord) {
  AssetShard s;
  s.id = "abc";
  s.pack_id = "pack";
  s.sha256 = "digest";
  s.size = 1234;
  s.requires_auth = true;
  s.download_url = "http://x/abc";
  // The part number is padded to at least three digits; 1234 is longer and is written in full, not
  // cut.
  const std::pair<std::uint32_t, const char*> names[] = {{0, ".asset_shards/abc-assets_objects_000.zip"},
                                                         {7, ".asset_shards/abc-assets_objects_007.zip"},
                                                         {1234, ".asset_shards/abc-assets_objects_1234.zip"}};
  for (const auto& [part, name] : names) {
    s.part_index = part;
    EXPECT_EQ(asset_shard_archive_path(s), name);
  }
  // The loop left part_index at 1234, hence the path expected below.
  PackFile f = asset_shard_pack_file(s);
  EXPECT_EQ(f.id, "abc");
  EXPECT_EQ(f.pack_id, "pack");
  EXPECT_EQ(f.path, ".asset_shards/abc-assets_objects_1234.zip");
  EXPECT_EQ(f.file_type, "asset_shard");
  EXPECT_EQ(f.sha256, "digest");
  EXPECT_EQ(f.size, 1234u);
  // The shard has no such field; the download record sets it to true regardless. The need for
  // authorization, by contrast, is carried over from the shard.
  EXPECT_TRUE(f.verify_always);
  EXPECT_FALSE(f.admin_optional);
  EXPECT_TRUE(f.requires_auth);
  EXPECT_EQ(f.download_url, "http://x/abc");
}

// Six asset objects and one other file; three grouped parts of two files,
// listed out of part order.
class GroupedPlanTest : public ::testing::Test {
 public:  // the case tables bend the fixture through a reference to it
  void SetUp() override {
    // The table test calls SetUp again for each row, so the manifest is reset first; otherwise the
    // files would pile up.
    manifest = PackManifest{};
    // Sizes run from 10 to 15. The files have to be in place before the shards are made, because
    // shard() computes its fingerprints from manifest.files.
    for (int i = 0; i < 6; ++i) manifest.files.push_back(file(fmt::format("assets/objects/0{}", i), 10 + i));
    manifest.files.push_back(file("mods/x.jar"));
    manifest.asset_shards = {shard("s2", 2, {"assets/objects/04", "assets/objects/05"}),
                             shard("s0", 0, {"assets/objects/00", "assets/objects/01"}),
                             shard("s1", 1, {"assets/objects/02", "assets/objects/03"})};
  }

  // Returns a shard that passes the checks as long as the list holds as many shards as count says.
  // The group fingerprint is taken over the manifest's files, whereas refresh computes one for
  // this shard's own files.
  AssetShard shard(std::string id, std::uint32_t part, std::vector<std::string> paths, std::uint32_t count = 3) {
    AssetShard s;
    s.id = std::move(id);
    s.pack_id = "p";
    s.kind = kAssetShardKind;
    s.path_prefix = "assets/objects/";
    s.sha256 = std::string(64, 'b');
    s.size = 1000;
    s.part_index = part;
    s.part_count = count;
    s.group_fingerprint = assets_fingerprint(manifest.files);
    s.file_paths = std::move(paths);
    // Must come after file_paths is set, since both derived fields depend on it.
    refresh(s);
    s.download_url = "http://x/" + s.id;
    return s;
  }
  // file_count and files_fingerprint as the paths require.
  void refresh(AssetShard& s) {
    // Call this again after changing file_paths when a row is meant to get past the count and
    // subset fingerprint checks.
    s.file_count = s.file_paths.size();
    s.files_fingerprint = assets_fingerprint(collect_files_by_path(s.file_paths, map_asset_object_files(manifest.files)));
  }
  // The reference points into manifest.asset_shards and is valid only until that vector is
  // changed. An unknown id throws, so a mistyped row fails with a clear text.
  AssetShard& by_id(const std::string& id) {
    for (auto& s : manifest.asset_shards)
      if (s.id == id) return s;
    throw std::runtime_error("no shard " + id);
  }

  PackManifest manifest;
};

TEST_F(GroupedPlanTest, EachCheckInItsOrder) {
  // The number at the start of a name is the position of the check in the sequence. To show that a
  // given check raises the error, a row must keep the earlier ones satisfied.
  struct Case {
    const char* name;
    std::function<void(GroupedPlanTest&)> bend;
    std::string error;                  // empty: accepted
    std::vector<std::string> accepted;  // ids in the returned order
  };
  const std::vector<std::string> all = {"s0", "s1", "s2"};
  // The limits are tested on both sides: 90,000,000 bytes pass and 90,000,001 do not, and with
  // three parts the index 3 is already too high. The kind is compared in full, so a trailing space
  // is enough to refuse it.
  const std::vector<Case> cases = {
      {"valid, sorted by part", [](GroupedPlanTest&) {}, "", all},
      {"1 kind", [](GroupedPlanTest& t) { t.by_id("s0").kind = "assets_objects_zip_v2"; },
       "Unexpected asset shard kind/prefix: s0", {}},
      {"1 kind with a trailing byte", [](GroupedPlanTest& t) { t.by_id("s0").kind = "assets_objects_zip_v1 "; },
       "Unexpected asset shard kind/prefix: s0", {}},
      {"1 prefix", [](GroupedPlanTest& t) { t.by_id("s1").path_prefix = "assets/objects"; },
       "Unexpected asset shard kind/prefix: s1", {}},
      {"1 before 2", [](GroupedPlanTest& t) {
         // Breaks both the first and the second rule on one shard; the error must come from the
         // first.
         t.by_id("s1").path_prefix = "Assets/objects/";
         t.by_id("s1").size = 90'000'001;
       }, "Unexpected asset shard kind/prefix: s1", {}},
      {"2 size 90,000,001", [](GroupedPlanTest& t) { t.by_id("s0").size = 90'000'001; },
       "Asset shard exceeds 90 MB limit: s0", {}},
      {"2 size 90,000,000 accepted", [](GroupedPlanTest& t) { t.by_id("s0").size = 90'000'000; }, "", all},
      {"3 part_count 0", [](GroupedPlanTest& t) { t.by_id("s2").part_count = 0; },
       "Invalid asset shard part index: s2", {}},
      {"3 part_index equal to part_count", [](GroupedPlanTest& t) { t.by_id("s1").part_index = 3; },
       "Invalid asset shard part index: s1", {}},
      {"4 part counts 3 and 2", [](GroupedPlanTest& t) {
         // s0 has index 0, which is still valid for a count of 2, so the index check passes and
         // the disagreement between shards is what remains.
         t.by_id("s0").part_count = 2;
       }, "Asset shard part_count mismatch", {}},
      {"4 the first shard sets the count", [](GroupedPlanTest& t) {
         // The manifest's first shard says 2; the others disagree with it.
         t.by_id("s2").part_count = 2;
         // Index 2 with a count of 2 would already fail the index check, so it is lowered to 1 to
         // reach the comparison of counts.
         t.by_id("s2").part_index = 1;
       }, "Asset shard part_count mismatch", {}},
      {"5 group fingerprint", [](GroupedPlanTest& t) { t.by_id("s1").group_fingerprint = std::string(64, '0'); },
       "Asset shard group fingerprint mismatch: s1", {}},
      {"6 file_count", [](GroupedPlanTest& t) { t.by_id("s0").file_count = 3; }, "Asset shard file_count mismatch: s0",
       {}},
      {"7 path twice in one shard", [](GroupedPlanTest& t) {
         auto& s = t.by_id("s0");
         s.file_paths = {"assets/objects/00", "assets/objects/01", "assets/objects/00"};
         // The count includes the repeated path, so the file_count check passes and the duplicate
         // itself is found.
         s.file_count = 3;
       }, "Duplicate asset path inside shard: assets/objects/00", {}},
      {"8 path in two shards, raised at the second", [](GroupedPlanTest& t) {
         auto& s = t.by_id("s0");
         // The error is raised at s0, which comes later in the list than s2, the first owner of
         // this path.
         s.file_paths.push_back("assets/objects/05");  // s2 comes first in the manifest
         t.refresh(s);
       }, "Asset path is present in multiple shards: assets/objects/05", {}},
      {"9 unknown file", [](GroupedPlanTest& t) {
         auto& s = t.by_id("s1");
         // The count is set by hand to 3 to satisfy the count check. The stored fingerprint may
         // stay as it was, because unknown files are looked for before the fingerprint is
         // compared.
         s.file_paths.push_back("assets/objects/99");
         s.file_count = 3;
       }, "Asset shard references unknown file: assets/objects/99", {}},
      {"9 a manifest file that is no asset object", [](GroupedPlanTest& t) {
         auto& s = t.by_id("s1");
         // The file exists in the manifest, but the lookup map holds asset objects only, so it
         // counts as unknown.
         s.file_paths.push_back("mods/x.jar");
         s.file_count = 3;
       }, "Asset shard references unknown file: mods/x.jar", {}},
      {"10 subset fingerprint", [](GroupedPlanTest& t) { t.by_id("s2").files_fingerprint = std::string(64, '0'); },
       "Asset shard subset fingerprint mismatch: s2", {}},
      {"final: fewer shards than part_count", [](GroupedPlanTest& t) { t.manifest.asset_shards.pop_back(); },
       "Asset shard part_count does not match shard list", {}},
      {"two shards of part 0 of 2, in manifest order", [](GroupedPlanTest& t) {
         // Both shards claim index 0 of 2. The number of shards is compared with part_count, not
         // the set of distinct indexes, so this is accepted, and equal indexes keep their manifest
         // order.
         t.manifest.asset_shards = {t.shard("b", 0, {"assets/objects/03"}, 2), t.shard("a", 0, {"assets/objects/00"}, 2)};
       }, "", {"b", "a"}},
      {"shards without file_paths are ignored", [](GroupedPlanTest& t) {
         // Placed first, with a foreign kind and a part count of 7: it would fail the kind check
         // or set the wrong count for the others if it were looked at.
         AssetShard legacy = t.shard("legacy", 0, {});
         legacy.kind = "other";
         legacy.part_count = 7;
         t.manifest.asset_shards.insert(t.manifest.asset_shards.begin(), legacy);
       }, "", all},
      {"not every asset file needs a shard", [](GroupedPlanTest& t) {
         // Drops assets/objects/01 from s0 and leaves it in no shard. A plan need not cover the
         // manifest's whole set of asset objects.
         auto& s = t.by_id("s0");
         s.file_paths.pop_back();
         t.refresh(s);
       }, "", all},
  };
  for (const auto& c : cases) {
    // The row before has altered the manifest, so a fresh one is built before the next change is
    // applied.
    SetUp();
    c.bend(*this);
    auto plan = plan_grouped_asset_shards(manifest, map_asset_object_files(manifest.files));
    if (!c.error.empty()) {
      ASSERT_FALSE(plan.ok()) << c.name;
      EXPECT_EQ(plan.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.error();
    std::vector<std::string> ids;
    for (const auto& s : *plan) ids.push_back(s.id);
    // Comparing whole vectors checks the order as well as the selection.
    EXPECT_EQ(ids, c.accepted) << c.name;
  }
}

TEST_F(GroupedPlanTest, LayoutIsGroupedOnlyWhenAShardNamesFiles) {
  EXPECT_TRUE(has_grouped_asset_shards(manifest));
  // Emptying the path lists leaves three shards in place, yet the layout is no longer grouped: the
  // named files decide, not the number of shards.
  for (auto& s : manifest.asset_shards) s.file_paths.clear();
  EXPECT_FALSE(has_grouped_asset_shards(manifest));
  manifest.asset_shards.clear();
  EXPECT_FALSE(has_grouped_asset_shards(manifest));
}

TEST_F(GroupedPlanTest, LegacyShardCoversEveryAssetObject) {
  // shard() computes file_count and files_fingerprint from the empty path list, so both are
  // replaced with values for the six asset objects of the manifest.
  auto legacy = [&](std::string id) {
    AssetShard s = shard(std::move(id), 0, {});
    s.file_count = 6;
    s.files_fingerprint = assets_fingerprint(manifest.files);
    return s;
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<AssetShard>&)> bend;
    const char* found;  // null: none
  };
  // Two equal candidates stand in the list and the first is spoiled, so getting "second" shows
  // that a misfit is passed over and does not end the search with an error.
  const std::vector<Case> cases = {
      {"the first that fits", [](std::vector<AssetShard>&) {}, "first"},
      {"size and part not looked at", [](std::vector<AssetShard>& s) {
         // A size of 95,000,000 and index 9 of 0 parts would be refused in a grouped plan; here
         // they play no role in the choice.
         s[0].size = 95'000'000;
         s[0].part_index = 9;
         s[0].part_count = 0;
       }, "first"},
      {"wrong count skipped", [](std::vector<AssetShard>& s) { s[0].file_count = 7; }, "second"},
      {"wrong fingerprint skipped", [](std::vector<AssetShard>& s) { s[0].files_fingerprint = "x"; }, "second"},
      {"wrong kind skipped", [](std::vector<AssetShard>& s) { s[0].kind = "x"; }, "second"},
      {"wrong prefix skipped", [](std::vector<AssetShard>& s) { s[0].path_prefix = "assets/"; }, "second"},
      {"none fits", [](std::vector<AssetShard>& s) {
         // With 5 in place of 6 on both shards no candidate is left, and the result is empty, not
         // an error.
         s[0].file_count = 5;
         s[1].file_count = 5;
       }, nullptr},
  };
  for (const auto& c : cases) {
    // Rebuilt for each row, because the previous one changed the shards in place.
    manifest.asset_shards = {legacy("first"), legacy("second")};
    c.bend(manifest.asset_shards);
    auto found = find_legacy_asset_shard(manifest);
    if (!c.found) {
      EXPECT_FALSE(found.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(found.has_value()) << c.name;
    EXPECT_EQ(found->id, c.found) << c.name;
  }
}

}  // namespace
}  // namespace vm::packs
