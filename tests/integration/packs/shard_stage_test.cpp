// The asset-archive stage inside real synchronisations against the fake
// service, which builds the archives from the pack's own files and signs
// their list with the manifest.
#include "packs/shard_install.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "devservice/shards_routes.hpp"
#include "packs/packs_commands.hpp"
#include "support/packs_test_helpers.hpp"
#include "support/service_env.hpp"

namespace vm::packs {
namespace {

namespace fs = std::filesystem;
using devservice::DevService;
using devservice::FileFault;
using devservice::PackFileSpec;
using devservice::PacksState;
using devservice::PackSpec;
using devservice::ShardSpec;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vm::test::download_statuses;
using vm::test::read_test_file;

// The last three digits are the part index, so a shard with index 4 is stored under a name ending
// in 004.
constexpr const char* kArchive0 = ".asset_shards/assets-assets_objects_000.zip";
constexpr const char* kArchive1 = ".asset_shards/assets-assets_objects_001.zip";
constexpr const char* kArchive2 = ".asset_shards/assets-assets_objects_002.zip";

// Lets failed downloads retry at once instead of waiting out the delay. It still answers with the
// cancel state, so a cancelled run is noticed between attempts.
class NoSleep final : public transfer::RetryWaiter {
 public:
  bool wait(std::chrono::milliseconds, const transfer::CancelFlag* cancel) override {
    return transfer::is_cancelled(cancel);
  }
};

// `assets` asset objects (ids a0, a1, ...) of a few sizes, then two other files.
PackSpec asset_pack(std::size_t assets) {
  PackSpec p;
  p.id = "pack-1";
  for (std::size_t i = 0; i < assets; ++i) {
    std::string content;
    // Asset i gets i % 7 + 1 pieces: asset 0 has one, asset 6 seven, asset 7 one again. The index
    // in the text makes every asset's content, and so its digest, different.
    for (std::size_t k = 0; k <= i % 7; ++k) content += fmt::format("asset-{}-{};", i, k);
    // For example, i = 10 gives id a10 and path assets/objects/0a/obj0010. The leading "a" of the
    // id is what single_asset_requests() filters by.
    p.files.push_back(
        PackFileSpec{fmt::format("a{}", i), fmt::format("assets/objects/{:02x}/obj{:04}", i % 256, i), content, "asset"});
  }
  // These two lie outside assets/objects/, so no archive carries them and they are downloaded
  // singly in every sync. Their 5000 and 4 bytes come back in the expected progress totals.
  p.files.push_back(PackFileSpec{"mod", "mods/m.jar", std::string(5000, 'm')});
  p.files.push_back(PackFileSpec{"cfg", "config/c.cfg", "k=v\n"});
  return p;
}

// Runs whole synchronisations through download_pack, with the archive stage wrapped so that the
// fetch list can be compared before and after it. Tests first publish a pack with put() or
// put_grouped(), then call sync(), then look at the service's request log, the recorded events,
// the diagnostics and the installed files.
class ShardStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deps = sync_deps_for(app(), streamer);
    auto key = devservice::test_verifying_key_hex();
    ASSERT_TRUE(key.ok()) << key.error();
    // The fake service signs with its test key, so the manifest check must use the matching public
    // key.
    deps.key = VerifyingKey{*key};
    deps.download.waiter = &no_sleep;
    // Locked together with lines(), so a line may be reported from another thread than the test's.
    hooks.diagnostic = [this](const std::string& line) {
      std::lock_guard lock(mu);
      diagnostics.push_back(line);
    };
    // Takes the place of the stage that sync_deps_for set up. The hooks are read through the
    // fixture when the stage runs, so a test can still change them after SetUp. The stage edits
    // ctx.fetch in place, which is why the paths are taken on both sides of the call.
    deps.asset_shards = [this](ShardStageContext& ctx) {
      fetch_before = paths_of(ctx.fetch);
      install_asset_shards(ctx, hooks);
      fetch_after = paths_of(ctx.fetch);
      stage_ran = true;
    };
  }

  // Copies the paths out because the list holds only pointers to manifest entries; the strings
  // stay valid after the sync has ended.
  static std::vector<std::string> paths_of(const std::vector<const PackFile*>& list) {
    std::vector<std::string> out;
    for (const auto* f : list) out.push_back(f->path);
    return out;
  }

  AppHandle& app() { return env.app(); }
  DevService& service() { return env.service(); }
  vm::test::RecordingEventSink& events() { return env.headless().events(); }
  fs::path inst() { return env.headless().data_dir() / "instances" / "pack-1"; }
  Status sync() { return download_pack(app(), deps, "pack-1", {}); }

  // Keeps the pack for expect_files_match(), which compares the disk with the pack's own contents.
  // A failed ASSERT here leaves only this helper, not the calling test.
  void put(const PackSpec& pack, const std::vector<ShardSpec>& shards) {
    pack_ = pack;
    auto added = devservice::add_asset_shards(service(), pack, shards);
    ASSERT_TRUE(added.ok()) << added.error();
  }
  void put_grouped(const PackSpec& pack, std::uint32_t parts) { put(pack, devservice::grouped_shard_specs(pack, parts)); }

  // Asset files fetched one by one, by file id, in request order.
  std::vector<std::string> single_asset_requests() {
    // The prefix ends in "a", so the requests for "mod" and "cfg" are left out; cutting off the
    // folder part leaves the bare file id.
    std::vector<std::string> out;
    for (const auto& r : service().requests())
      if (r.path.starts_with("/pack-files/pack-1/a")) out.push_back(r.path.substr(std::string("/pack-files/pack-1/").size()));
    return out;
  }
  std::vector<std::string> shard_requests() {
    std::vector<std::string> out;
    for (const auto& r : service().requests())
      if (r.path.starts_with("/pack-shards/")) out.push_back(r.path);
    return out;
  }
  // Statuses of the stage as a whole. A single failed part is reported under its own path, such as
  // assets/objects/part-1, and does not show up here.
  std::vector<std::string> stage_statuses() { return download_statuses(events(), kAssetShardStatusPath); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu);
    return diagnostics;
  }
  // File ids of one grouped part, as grouped_shard_specs deals them out.
  std::vector<std::string> ids_of_part(std::size_t part, std::size_t parts, std::size_t assets) {
    // Every parts-th asset starting at part: part 1 of 3 with 150 assets is a1, a4, ... a148, 50
    // ids in all.
    std::vector<std::string> out;
    for (std::size_t i = part; i < assets; i += parts) out.push_back(fmt::format("a{}", i));
    return out;
  }
  // Checks every file of the published pack, however it arrived, and that no temporary .part file
  // is left anywhere in the instance.
  void expect_files_match() {
    for (const auto& f : pack_.files) EXPECT_EQ(read_test_file(inst() / f.path), f.content) << f.path;
    for (const auto& entry : fs::recursive_directory_iterator(inst()))
      EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
  }
  // Progress events of the stage's installed files: those before its "done".
  std::vector<Json> installed_progress() {
    // Stops at the first event of the stage as a whole, whatever its status, so assets downloaded
    // singly after that are not counted as installed from an archive.
    std::vector<Json> out;
    for (const auto& e : events().events()) {
      if (e.name == "download:file" && e.payload["path"] == kAssetShardStatusPath) break;
      if (e.name == "download:progress" && e.payload["file"].get<std::string>().starts_with("assets/objects/"))
        out.push_back(e.payload);
    }
    return out;
  }
  // Progress events of asset files, however they came.
  std::vector<Json> asset_progress() {
    // Unlike installed_progress(), this does not stop at the stage's event. Equal counts from both
    // mean that no asset was reported again afterwards.
    std::vector<Json> out;
    for (const auto& p : events().payloads("download:progress"))
      if (p["file"].get<std::string>().starts_with("assets/objects/")) out.push_back(p);
    return out;
  }
  // An event that never came yields the list's size, which is greater than any real index. The
  // order checks therefore go together with separate checks that the event was sent. The empty
  // defaults let payloads without a path or status be passed over.
  std::size_t event_index(std::string_view name, std::string_view path, std::string_view status) {
    auto all = events().events();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].name == name && all[i].payload.value("path", "") == path && all[i].payload.value("status", "") == status)
        return i;
    return all.size();
  }
  std::size_t last_asset_progress_index() {
    auto all = events().events();
    std::size_t last = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].name == "download:progress" && all[i].payload["file"].get<std::string>().starts_with("assets/objects/"))
        last = i;
    return last;
  }

  // Declared first so that it is destroyed last: the streamer's callback reaches into it, and deps
  // holds a pointer to no_sleep, which likewise is declared before it.
  vm::test::ServiceEnv env;
  ClientStreamer streamer{[this] { return env.api().client(); }};
  NoSleep no_sleep;
  SyncDeps deps;
  ShardStageHooks hooks;
  std::mutex mu;
  std::vector<std::string> diagnostics;
  std::vector<std::string> fetch_before, fetch_after;
  bool stage_ran = false;
  PackSpec pack_;
};

// The plain good case: 150 assets in three parts of 50. Each archive is requested once, no asset
// is requested singly, and only the two other files go through the ordinary download.
TEST_F(ShardStageTest, GroupedPartsInstallInOrderAndTheRestIsDownloaded) {
  put_grouped(asset_pack(150), 3);
  ASSERT_TRUE(sync().ok());
  expect_files_match();
  EXPECT_THAT(single_asset_requests(), IsEmpty());
  EXPECT_THAT(shard_requests(), ElementsAre("/pack-shards/pack-1/assets/0", "/pack-shards/pack-1/assets/1",
                                            "/pack-shards/pack-1/assets/2"));
  EXPECT_EQ(service().count("GET", "/pack-files/pack-1/mod"), 1u);
  EXPECT_EQ(service().count("GET", "/pack-files/pack-1/cfg"), 1u);
  EXPECT_THAT(stage_statuses(), ElementsAre(kAssetShardDone));
  for (const char* archive : {kArchive0, kArchive1, kArchive2}) {
    EXPECT_THAT(download_statuses(events(), archive), ElementsAre("downloading", "done")) << archive;
    EXPECT_TRUE(fs::exists(inst() / archive)) << archive;  // archives stay
  }
  EXPECT_TRUE(lines().empty());
  // The fetch list loses exactly the installed files and keeps its order.
  EXPECT_EQ(fetch_before.size(), 152u);
  EXPECT_THAT(fetch_after, ElementsAre("mods/m.jar", "config/c.cfg"));

  // The archive's own progress counts against one file and its size.
  const auto archive_size = fs::file_size(inst() / kArchive0);
  // Keeps the checks inside the loop from passing unnoticed when no finished-archive event was
  // sent at all.
  bool archive_progress = false;
  for (const auto& p : events().payloads("download:progress"))
    if (p["file"] == kArchive0 && p["current"] == 1) {
      archive_progress = true;
      EXPECT_EQ(p["total"], 1);
      EXPECT_EQ(p["downloaded_bytes"], archive_size);
      EXPECT_EQ(p["total_bytes"], archive_size);
    }
  EXPECT_TRUE(archive_progress);
  // One event per installed file, counted into the sync's totals, then "done".
  auto installed = installed_progress();
  ASSERT_EQ(installed.size(), 150u);
  // The same number with and without the cut at the stage's event: no asset is reported a second
  // time by the later downloads.
  EXPECT_EQ(asset_progress().size(), 150u);
  std::uint64_t asset_bytes = 0;
  for (const auto& f : pack_.files)
    if (f.path.starts_with("assets/")) asset_bytes += f.content.size();
  EXPECT_EQ(installed.back()["current"], 150);
  EXPECT_EQ(installed.back()["total"], 152);
  EXPECT_EQ(installed.back()["downloaded_bytes"], asset_bytes);
  // The total holds the listed files only: all assets, the 5000 bytes of the mod and the 4 of the
  // config. The size of the archives is not part of it.
  EXPECT_EQ(installed.back()["total_bytes"], asset_bytes + 5000 + 4);
  EXPECT_LT(last_asset_progress_index(), event_index("download:file", kAssetShardStatusPath, kAssetShardDone));
  auto last = events().payloads("download:progress").back();
  // The two single downloads go on counting from the stage's 150, so the sync ends at 152 of 152.
  EXPECT_EQ(last["current"], 152);
  EXPECT_EQ(last["downloaded_bytes"], last["total_bytes"]);
}

// Uses the stage that sync_deps_for itself wires in, not the fixture's recording wrapper; only the
// key and the waiter are replaced. Without this test, a missing stage in the real setup would go
// unnoticed, as the others bring their own.
TEST_F(ShardStageTest, TheProductionSyncRunsTheStage) {
  SyncDeps production = sync_deps_for(app(), streamer);
  production.key = deps.key;
  production.download.waiter = &no_sleep;
  put_grouped(asset_pack(120), 2);
  ASSERT_TRUE(download_pack(app(), production, "pack-1", {}).ok());
  expect_files_match();
  EXPECT_EQ(shard_requests().size(), 2u);
  EXPECT_THAT(single_asset_requests(), IsEmpty());
  EXPECT_THAT(stage_statuses(), ElementsAre(kAssetShardDone));
}

// Part 1 answers every attempt with a server error. The stage gives up on that part only, goes on
// with part 2 and still reports itself done.
TEST_F(ShardStageTest, FailedPartFallsBackAloneWhileTheOthersInstall) {
  put_grouped(asset_pack(150), 3);
  devservice::script_shard_fault(service(), "pack-1", "assets", 1, FileFault::ServerError, DevService::kAlways);
  ASSERT_TRUE(sync().ok());
  expect_files_match();
  EXPECT_THAT(download_statuses(events(), "assets/objects/part-1"), ElementsAre(kAssetShardFallback));
  EXPECT_THAT(stage_statuses(), ElementsAre(kAssetShardDone));
  // Four attempts: three end in "retrying", the fourth in "error".
  EXPECT_THAT(download_statuses(events(), kArchive1),
              ElementsAre("downloading", "retrying", "downloading", "retrying", "downloading", "retrying",
                          "downloading", "error"));
  EXPECT_THAT(lines(), ElementsAre(fmt::format("Asset shard fallback for part 1: Download failed for {0} after 4 "
                                               "attempts: HTTP 500 for {0}",
                                               kArchive1)));
  // Parts one after another; only part 1's files come one by one.
  std::vector<std::string> expected_shards = {"/pack-shards/pack-1/assets/0"};
  for (int i = 0; i < 4; ++i) expected_shards.push_back("/pack-shards/pack-1/assets/1");
  expected_shards.push_back("/pack-shards/pack-1/assets/2");
  EXPECT_EQ(shard_requests(), expected_shards);
  auto singles = single_asset_requests();
  // Single downloads may be requested in any order, so both lists are sorted before they are
  // compared.
  std::sort(singles.begin(), singles.end());
  auto part1 = ids_of_part(1, 3, 150);
  std::sort(part1.begin(), part1.end());
  EXPECT_EQ(singles, part1);
  // Parts 0 and 2 with 50 files each.
  EXPECT_EQ(installed_progress().size(), 100u);
  // The 50 files of the failed part stay in the fetch list, with the two other files.
  EXPECT_EQ(fetch_after.size(), 52u);
  EXPECT_LT(event_index("download:file", "assets/objects/part-1", kAssetShardFallback),
            event_index("download:file", kAssetShardStatusPath, kAssetShardDone));
}

// "Done" needs at least one installed part. With all three refused, only the fallback of each part
// is reported, and all 120 assets are downloaded singly, so the sync still succeeds.
TEST_F(ShardStageTest, EveryPartFailingSendsNoDone) {
  put_grouped(asset_pack(120), 3);
  for (std::uint32_t part = 0; part < 3; ++part)
    devservice::script_shard_fault(service(), "pack-1", "assets", part, FileFault::NotFound, DevService::kAlways);
  ASSERT_TRUE(sync().ok());
  expect_files_match();
  EXPECT_THAT(stage_statuses(), IsEmpty());
  for (const char* part : {"assets/objects/part-0", "assets/objects/part-1", "assets/objects/part-2"})
    EXPECT_THAT(download_statuses(events(), part), ElementsAre(kAssetShardFallback)) << part;
  EXPECT_EQ(single_asset_requests().size(), 120u);
  EXPECT_EQ(lines().size(), 3u);
}

// The archive carries altered bytes for one file while the manifest keeps the true digest. The
// mismatch fails the whole part, not just that file.
TEST_F(ShardStageTest, WrongEntryDigestFallsBackAndThePartComesFileByFile) {
  PackSpec pack = asset_pack(150);
  auto shards = devservice::grouped_shard_specs(pack, 3);
  // The sixth file of part 0: the five before it are already in place when it fails.
  const std::string bad_path = shards[0].paths[5];
  // Points into the local pack, which put() only copies, so it stays valid for the digest and the
  // id used below.
  const PackFileSpec& bad = *std::find_if(pack.files.begin(), pack.files.end(),
                                          [&](const PackFileSpec& f) { return f.path == bad_path; });
  std::string wrong = bad.content;
  // Turns the leading "a" into "A". The length stays the same, so the digest is what tells the
  // contents apart.
  wrong[0] = static_cast<char>(wrong[0] ^ 0x20);
  shards[0].content_override[bad_path] = wrong;
  put(pack, shards);

  ASSERT_TRUE(sync().ok());
  expect_files_match();
  EXPECT_THAT(lines(), ElementsAre(fmt::format("Asset shard fallback for part 0: Asset shard SHA mismatch for {}: "
                                               "expected {}, got {}",
                                               bad_path, sha256_hex(std::string_view(bad.content)),
                                               sha256_hex(std::string_view(wrong)))));
  EXPECT_THAT(download_statuses(events(), "assets/objects/part-0"), ElementsAre(kAssetShardFallback));
  EXPECT_THAT(stage_statuses(), ElementsAre(kAssetShardDone));
  EXPECT_EQ(service().count("GET", "/pack-files/pack-1/" + bad.id), 1u);
  auto singles = single_asset_requests();
  std::sort(singles.begin(), singles.end());
  auto part0 = ids_of_part(0, 3, 150);
  std::sort(part0.begin(), part0.end());
  // All 50 files of the part are fetched again, also the five that had already been put in place
  // from the archive.
  EXPECT_EQ(singles, part0);
}

// One ungrouped archive holds all 130 assets. Its index of 4 shows up both in the request path and
// in the stored file's name, and requires_auth makes the download carry the stored token.
TEST_F(ShardStageTest, LegacyShardInstallsEveryAssetWithTheToken) {
  PackSpec pack = asset_pack(130);
  ShardSpec legacy = devservice::legacy_shard_spec(pack);
  legacy.part_index = 4;
  legacy.requires_auth = true;
  put(pack, {legacy});
  auto tokens = env.sign_in("player");
  ASSERT_TRUE(sync().ok());
  expect_files_match();
  EXPECT_THAT(single_asset_requests(), IsEmpty());
  auto requests = service().requests("GET", "/pack-shards/pack-1/assets/4");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].bearer(), tokens.access_token);
  EXPECT_THAT(download_statuses(events(), ".asset_shards/assets-assets_objects_004.zip"),
              ElementsAre("downloading", "done"));
  EXPECT_THAT(stage_statuses(), ElementsAre(kAssetShardDone));
  EXPECT_EQ(installed_progress().size(), 130u);
}

// Only the size stated in the list is raised, the archive itself stays small. 95,000,000 is over
// 90 MB counted either as 90,000,000 or as 94,371,840 bytes, and the refusal comes from the stated
// number, before any archive is requested.
TEST_F(ShardStageTest, OversizedLegacyShardIsRefusedBeforeAnyRequest) {
  PackSpec pack = asset_pack(120);
  ShardSpec legacy = devservice::legacy_shard_spec(pack);
  legacy.size_value = 95'000'000;
  put(pack, {legacy});
  ASSERT_TRUE(sync().ok());
  expect_files_match();
  EXPECT_THAT(shard_requests(), IsEmpty());
  EXPECT_THAT(stage_statuses(), ElementsAre(kAssetShardFallback));
  EXPECT_THAT(lines(), ElementsAre("Legacy asset shard fallback: Asset shard assets exceeds 90 MB limit: 95000000 bytes"));
  EXPECT_EQ(single_asset_requests().size(), 120u);
  EXPECT_TRUE(download_statuses(events(), kArchive0).empty());
}

// Two outcomes are told apart. No shards, or a legacy shard that does not cover all assets, is
// "unavailable" and leaves no diagnostic; a faulty grouped list is a fallback with its reason.
// Either way no archive is requested and all assets arrive singly.
TEST_F(ShardStageTest, WithoutUsableShardsEveryAssetComesOneByOne) {
  struct Case {
    const char* name;
    std::function<std::vector<ShardSpec>(const PackSpec&)> shards;
    std::vector<std::string> statuses;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"no shards", [](const PackSpec&) { return std::vector<ShardSpec>{}; }, {kAssetShardUnavailable}, {}},
      {"legacy shard that misses a file",
       [](const PackSpec& p) {
         ShardSpec s = devservice::legacy_shard_spec(p);
         // One less than the pack's 120 assets, so the shard cannot stand for all of them.
         s.patch["file_count"] = 119;
         return std::vector<ShardSpec>{s};
       },
       {kAssetShardUnavailable}, {}},
      {"grouped shard of another kind",
       [](const PackSpec& p) {
         auto s = devservice::grouped_shard_specs(p, 3);
         // One part of another kind is enough to refuse the whole group, even though the other two
         // are in order.
         s[2].patch["kind"] = "assets_objects_tar_v1";
         return s;
       },
       {kAssetShardFallback}, {"Asset shard metadata fallback: Unexpected asset shard kind/prefix: assets"}},
      {"a part missing from the list",
       [](const PackSpec& p) {
         auto s = devservice::grouped_shard_specs(p, 3);
         // Two entries are left, while their part_count still speaks of three.
         s.pop_back();
         return s;
       },
       {kAssetShardFallback}, {"Asset shard metadata fallback: Asset shard part_count does not match shard list"}},
  };
  for (const auto& c : cases) {
    // Every case must start from an empty instance: files left by the case before would be up to
    // date, and nothing would be fetched.
    fs::remove_all(inst());
    events().clear();
    service().clear_requests();
    diagnostics.clear();
    put(asset_pack(120), c.shards(asset_pack(120)));
    ASSERT_TRUE(sync().ok()) << c.name;
    expect_files_match();
    EXPECT_EQ(stage_statuses(), c.statuses) << c.name;
    EXPECT_EQ(lines(), c.lines) << c.name;
    EXPECT_THAT(shard_requests(), IsEmpty()) << c.name;
    EXPECT_EQ(single_asset_requests().size(), 120u) << c.name;
  }
}

// Pins the threshold at which archives are worth using: below 100 assets to fetch, the stage
// leaves everything to the single downloads.
TEST_F(ShardStageTest, NinetyNineAssetsSkipTheStageAHundredUseIt) {
  for (std::size_t assets : {99u, 100u}) {
    fs::remove_all(inst());
    events().clear();
    service().clear_requests();
    put_grouped(asset_pack(assets), 2);
    ASSERT_TRUE(sync().ok()) << assets;
    expect_files_match();
    // The sync calls the stage for 99 assets too; it is the stage itself that decides to do
    // nothing.
    EXPECT_TRUE(stage_ran);
    if (assets == 99) {
      EXPECT_THAT(shard_requests(), IsEmpty());
      EXPECT_THAT(stage_statuses(), IsEmpty());
      EXPECT_EQ(single_asset_requests().size(), 99u);
      // Below the threshold the stage leaves the fetch list untouched and sends no status.
      EXPECT_EQ(fetch_after, fetch_before);
    } else {
      EXPECT_EQ(shard_requests().size(), 2u);
      EXPECT_THAT(stage_statuses(), ElementsAre(kAssetShardDone));
      EXPECT_THAT(single_asset_requests(), IsEmpty());
    }
  }
}

// After a complete sync the files of parts 0 and 2 are deleted, so the second sync misses 100
// assets, just enough for the stage to act. Part 1 is complete on disk and must cost no request
// and no event.
TEST_F(ShardStageTest, PartWithNothingToFetchIsNeitherDownloadedNorReported) {
  put_grouped(asset_pack(150), 3);
  ASSERT_TRUE(sync().ok());
  // Grouping the same pack again gives the same parts, which tells the test which files to delete.
  const auto parts = devservice::grouped_shard_specs(pack_, 3);
  for (std::size_t part : {0u, 2u})
    for (const auto& path : parts[part].paths) fs::remove(inst() / path);
  events().clear();
  service().clear_requests();
  ASSERT_TRUE(sync().ok());  // the fast road: 100 assets missing
  expect_files_match();
  EXPECT_THAT(shard_requests(), ElementsAre("/pack-shards/pack-1/assets/0", "/pack-shards/pack-1/assets/2"));
  EXPECT_TRUE(download_statuses(events(), kArchive1).empty());
  EXPECT_THAT(stage_statuses(), ElementsAre(kAssetShardDone));
  EXPECT_THAT(single_asset_requests(), IsEmpty());
  auto last = events().payloads("download:progress").back();
  EXPECT_EQ(last["current"], 100);
  // Only missing files are counted on this run, so part 1's assets and the two other files are not
  // in the total.
  EXPECT_EQ(last["total"], 100);
}

// An extraction that throws must not end the sync. The exception's text goes into the diagnostic,
// and the part falls back like one whose download failed.
TEST_F(ShardStageTest, ExtractionTaskThatEndsWithoutAResultIsAPartFailure) {
  put_grouped(asset_pack(150), 3);
  // The real extraction is copied into the replacement hook, so parts 0 and 1 are unpacked as
  // usual and only the third archive throws.
  ShardExtraction real = default_shard_stage_hooks().extract;
  hooks.extract = [real](const fs::path& instance, const fs::path& archive, std::vector<PackFile> listed,
                         std::vector<PackFile> wanted) -> Result<std::set<std::string>> {
    // Compares the file name alone, as the constant also holds the folder inside the instance.
    if (archive.filename() == fs::path(kArchive2).filename()) throw std::runtime_error("boom");
    return real(instance, archive, std::move(listed), std::move(wanted));
  };
  ASSERT_TRUE(sync().ok());
  expect_files_match();
  EXPECT_THAT(lines(), ElementsAre("Asset shard fallback for part 2: Asset shard extraction task failed: boom"));
  EXPECT_THAT(download_statuses(events(), "assets/objects/part-2"), ElementsAre(kAssetShardFallback));
  // Only the 50 assets of part 2 are left to fetch singly.
  EXPECT_EQ(single_asset_requests().size(), 50u);
}

}  // namespace
}  // namespace vm::packs
