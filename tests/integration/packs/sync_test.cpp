// End-to-end synchronisations against the fake service into a temporary
// install folder.
#include "packs/sync.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <functional>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "devservice/packs_routes.hpp"
#include "packs/install_layout.hpp"
#include "packs/pack_records.hpp"
#include "packs/packs_commands.hpp"
#include "packs/signatures.hpp"
#include "support/packs_test_helpers.hpp"
#include "support/service_env.hpp"

// The disk's answer to a file's flush, as the sync meets it: while set, a
// data flush fails as a failing disk makes it fail. This definition takes
// the place of the C library's for the whole test program.
static std::atomic<bool> g_flush_fails{false};
extern "C" int fdatasync(int fd) {
  if (g_flush_fails.load()) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

namespace vm::packs {
namespace {

namespace fs = std::filesystem;
using devservice::FileFault;
using devservice::PackFileSpec;
using devservice::PackSpec;
using devservice::PacksState;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using vm::test::download_statuses;
using vm::test::FastClock;
using vm::test::read_test_file;
using vm::test::write_test_file;

class NoSleep final : public transfer::RetryWaiter {
 public:
  bool wait(std::chrono::milliseconds, const transfer::CancelFlag* cancel) override {
    return transfer::is_cancelled(cancel);
  }
};

PackSpec basic_pack() {
  PackSpec p;
  p.id = "pack-1";
  p.files = {
      PackFileSpec{"mod-a", "mods/a.jar", std::string(3000, 'a')},
      PackFileSpec{"mod-old", "mods/old.jar", "old mod"},
      PackFileSpec{"cfg", "config/x.cfg", "key=1\n"},
      PackFileSpec{"lib", "libraries/l/lib.jar", std::string(70000, 'l')},
      PackFileSpec{"asset", "assets/objects/ab/abcdef", "asset bytes"},
      PackFileSpec{"client", "client.jar", std::string(10000, 'c')},
  };
  return p;
}

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deps = sync_deps_for(app(), streamer);
    auto key = devservice::test_verifying_key_hex();
    ASSERT_TRUE(key.ok()) << key.error();
    deps.key = VerifyingKey{*key};
    deps.download.waiter = &no_sleep;
    state().put_pack(basic_pack());
  }
  AppHandle& app() { return env.app(); }
  PacksState& state() { return env.service().state<PacksState>(); }
  vm::test::RecordingEventSink& events() { return env.headless().events(); }
  fs::path inst() { return env.headless().data_dir() / "instances" / "pack-1"; }
  Status sync(const std::vector<std::string>& ids = {}) { return download_pack(app(), deps, "pack-1", ids); }
  std::size_t file_requests() {
    std::size_t n = 0;
    for (const auto& r : env.service().requests())
      if (r.path.starts_with("/pack-files/")) ++n;
    return n;
  }
  std::vector<std::string> removed(const char* reason) {
    std::vector<std::string> out;
    for (const auto& p : events().payloads("sync:removed"))
      if (p["reason"] == reason) out.push_back(p["path"].get<std::string>());
    return out;
  }
  void expect_matches_service() {
    auto pack = state().pack("pack-1");
    ASSERT_TRUE(pack.has_value());
    for (const auto& f : pack->files) EXPECT_EQ(read_test_file(inst() / f.path), f.content) << f.path;
  }

  vm::test::ServiceEnv env;
  ClientStreamer streamer{[this] { return env.api().client(); }};
  NoSleep no_sleep;
  SyncDeps deps;
};

TEST_F(SyncTest, FreshInstallThenNoOpFastRoad) {
  ASSERT_TRUE(sync().ok());
  expect_matches_service();
  EXPECT_EQ(file_requests(), 6u);
  auto manifest = state().pack("pack-1");
  auto fingerprint = read_test_file(inst() / ".manifest_hash");
  EXPECT_EQ(fingerprint.size(), 64u);
  auto cache = load_manifest_cache(inst());
  EXPECT_EQ(cache.size(), 6u);
  EXPECT_EQ(cache["mods/a.jar"], sha256_hex(std::string_view(std::string(3000, 'a'))));
  for (const auto& f : manifest->files)
    EXPECT_THAT(download_statuses(events(), f.path), ElementsAre("downloading", "done"));
  auto last = events().payloads("download:progress").back();
  EXPECT_EQ(last["current"], 6);
  EXPECT_EQ(last["downloaded_bytes"], last["total_bytes"]);

  // Unchanged manifest: no file is requested, the records stay as they are.
  auto hash_time = fs::last_write_time(inst() / ".manifest_hash");
  auto cache_time = fs::last_write_time(inst() / ".manifest_cache.json");
  write_test_file(inst() / "mods/dropped-in.jar", "x");
  events().clear();
  env.service().clear_requests();
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(file_requests(), 0u);
  auto progress = events().payloads("download:progress");
  ASSERT_EQ(progress.size(), 1u);
  std::uint64_t total = 3000 + 7 + 6 + 70000 + 11 + 10000;
  EXPECT_EQ(dump_compact(progress[0]),
            fmt::format(R"({{"current":6,"total":6,"file":"Все файлы актуальны","percent":100.0,)"
                        R"("downloaded_bytes":{0},"total_bytes":{0}}})",
                        total));
  EXPECT_THAT(removed("Файл отсутствует в манифесте"), ElementsAre("mods/dropped-in.jar"));
  EXPECT_EQ(fs::last_write_time(inst() / ".manifest_hash"), hash_time);
  EXPECT_EQ(fs::last_write_time(inst() / ".manifest_cache.json"), cache_time);
}

TEST_F(SyncTest, FastRoadRefetchesOnlyWhatItMustJudge) {
  ASSERT_TRUE(sync().ok());
  // Same sizes, other bytes: a strict file and a plain one; an asset of the wrong size.
  write_test_file(inst() / "mods/a.jar", std::string(3000, 'X'));
  write_test_file(inst() / "config/x.cfg", "key=2\n");
  write_test_file(inst() / "assets/objects/ab/abcdef", "short");
  fs::remove(inst() / "client.jar");
  env.service().clear_requests();
  events().clear();
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(file_requests(), 3u);
  EXPECT_EQ(env.service().count("GET", "/pack-files/pack-1/mod-a"), 1u);
  EXPECT_EQ(env.service().count("GET", "/pack-files/pack-1/asset"), 1u);
  EXPECT_EQ(env.service().count("GET", "/pack-files/pack-1/client"), 1u);
  EXPECT_EQ(read_test_file(inst() / "mods/a.jar"), std::string(3000, 'a'));
  EXPECT_EQ(read_test_file(inst() / "config/x.cfg"), "key=2\n");  // not judged on the fast road
  auto progress = events().payloads("download:progress");
  EXPECT_EQ(progress.back()["total"], 3);
  EXPECT_EQ(progress.back()["total_bytes"], 3000 + 11 + 10000);
}

TEST_F(SyncTest, FullRoadUsesCacheAndRemovesDroppedFiles) {
  ASSERT_TRUE(sync().ok());
  PackSpec next = basic_pack();
  next.files.erase(next.files.begin() + 1);  // mods/old.jar dropped
  next.files.erase(next.files.begin() + 1);  // config/x.cfg dropped (not managed: stays)
  next.files.push_back(PackFileSpec{"new", "mods/new.jar", "new mod"});
  state().put_pack(next);
  write_test_file(inst() / "client.jar", std::string(10000, 'Z'));  // wrong, but the cache vouches for plain files
  env.service().clear_requests();
  events().clear();
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(file_requests(), 1u);
  EXPECT_EQ(env.service().count("GET", "/pack-files/pack-1/new"), 1u);
  EXPECT_THAT(removed("Файл удалён из сборки"), ElementsAre("mods/old.jar"));
  EXPECT_TRUE(removed("Файл отсутствует в манифесте").empty());
  EXPECT_FALSE(fs::exists(inst() / "mods/old.jar"));
  EXPECT_TRUE(fs::exists(inst() / "config/x.cfg"));
  EXPECT_EQ(read_test_file(inst() / "client.jar"), std::string(10000, 'Z'));
  // Up-to-date files count at once, by the count rule.
  auto progress = events().payloads("download:progress");
  EXPECT_EQ(progress[0]["current"], 1);
  EXPECT_EQ(progress[0]["total"], 5);
  EXPECT_EQ(progress[0]["percent"], 20.0);
  auto served = read_pack_manifest(devservice::pack_manifest_json(env.service(), next).dump());
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_EQ(read_manifest_hash(inst()), manifest_fingerprint(served->files));
}

// A manifest whose cache text is larger than the records' old read bound:
// the full road still reads the cache back, so a plain file it vouches for
// is neither hashed nor fetched again.
TEST_F(SyncTest, FullRoadReadsBackTheCacheOfALargeManifest) {
  PackSpec big;
  big.id = "pack-1";
  std::string folder = "config/";
  for (char c = 'a'; c < 'i'; ++c) folder += std::string(250, c) + "/";
  for (int i = 0; i < 4'500; ++i)
    big.files.push_back(PackFileSpec{fmt::format("f{}", i), folder + std::to_string(i), fmt::format("{:08}", i)});
  state().put_pack(big);
  auto served = read_pack_manifest(devservice::pack_manifest_json(env.service(), big).dump());
  ASSERT_TRUE(served.ok()) << served.error();
  // The state a completed sync of this manifest leaves, written directly.
  for (const auto& f : big.files) write_test_file(inst() / f.path, f.content);
  save_manifest_cache(inst(), served->files);
  ASSERT_GT(fs::file_size(inst() / ".manifest_cache.json"), 8u * 1024 * 1024);
  const std::string vouched = folder + "7";
  write_test_file(inst() / vouched, "wrong!!!");  // same size, wrong content
  env.service().clear_requests();
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(file_requests(), 0u);
  EXPECT_EQ(read_test_file(inst() / vouched), "wrong!!!");
  EXPECT_EQ(read_manifest_hash(inst()), manifest_fingerprint(served->files));
}

TEST_F(SyncTest, RefusedManifestsTouchNothing) {
  write_test_file(inst() / "mods/unlisted.jar", "x");
  struct Case {
    const char* name;
    PackSpec pack;
    std::string text;
  };
  PackSpec unsigned_pack = basic_pack();
  unsigned_pack.signing = devservice::Signing::None;
  PackSpec wrong_v2 = basic_pack();
  wrong_v2.signing = devservice::Signing::WrongV2;
  PackSpec escaping = basic_pack();
  escaping.files.push_back(PackFileSpec{"evil", "../escape.jar", "x"});
  PackSpec absolute = basic_pack();
  absolute.files.push_back(PackFileSpec{"evil", "C:/x", "x"});
  PackSpec twice = basic_pack();
  twice.files.push_back(PackFileSpec{"dup", "mods\\a.jar", "x"});
  PackSpec part = basic_pack();
  part.files.push_back(PackFileSpec{"part", "mods/a.jar.part", "x"});
  PackSpec own_hash = basic_pack();
  own_hash.files.push_back(PackFileSpec{"own", ".manifest_hash", "0000"});
  PackSpec own_argfile = basic_pack();
  own_argfile.files.push_back(PackFileSpec{"own", ".vnargs-1-2.tmp", "-Dx=y"});
  PackSpec shards = basic_pack();
  shards.asset_shards = {Json{{"id", "s"},
                              {"pack_id", "pack-1"},
                              {"kind", "assets_objects_zip_v1"},
                              {"path_prefix", "assets/objects/"},
                              {"sha256", "00"},
                              {"size", 1},
                              {"file_count", 1},
                              {"files_fingerprint", "ff"}}};
  shards.sign_shards = false;
  const std::vector<Case> cases = {
      {"unsigned", unsigned_pack, "Сервер не предоставил подпись манифеста. Обновите сервер."},
      {"wrong v2", wrong_v2, "Подпись манифеста невалидна! Возможна подмена данных."},
      {"escaping path", escaping, "Unsafe manifest path blocked: ../escape.jar"},
      {"absolute path", absolute, "Absolute manifest path blocked: C:/x"},
      {"path twice", twice, "Unsafe manifest path blocked: mods\\a.jar"},
      {"path and its part file", part, "Unsafe manifest path blocked: mods/a.jar.part"},
      {"the launcher's hash file", own_hash, "Unsafe manifest path blocked: .manifest_hash"},
      {"a launch argument file", own_argfile, "Unsafe manifest path blocked: .vnargs-1-2.tmp"},
      {"unsigned shards", shards, "Сервер не предоставил подпись asset shard."},
  };
  for (const auto& c : cases) {
    state().put_pack(c.pack);
    env.service().clear_requests();
    auto r = sync();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.text) << c.name;
    EXPECT_EQ(file_requests(), 0u) << c.name;
    EXPECT_TRUE(fs::exists(inst() / "mods/unlisted.jar")) << c.name;
  }
  EXPECT_TRUE(events().payloads("sync:removed").empty());
}

// Two adjacent signed lines merged into one listed path that holds a line
// feed: the signed text stays byte for byte the service's, so the signature
// holds; the path check refuses it before anything is fetched or changed.
TEST_F(SyncTest, PathMergingTwoSignedLinesIsRefused) {
  write_test_file(inst() / "mods/unlisted.jar", "x");
  Json manifest = devservice::pack_manifest_json(env.service(), basic_pack());
  Json files = Json::array();
  const Json* config = nullptr;
  const Json* library = nullptr;
  for (const auto& f : manifest["files"]) {
    if (f["path"] == "config/x.cfg") config = &f;
    if (f["path"] == "libraries/l/lib.jar") library = &f;
  }
  ASSERT_TRUE(config && library);
  Json merged = *library;
  merged["path"] = fmt::format("config/x.cfg:{}:{}:0\nlibraries/l/lib.jar", (*config)["sha256"].get<std::string>(),
                               (*config)["size"].get<std::uint64_t>());
  // The library's line ends in 1 (a managed path); the merged path is not
  // managed, so verify_always gives that 1.
  merged["verify_always"] = true;
  for (const auto& f : manifest["files"]) {
    if (&f == config) continue;
    files.push_back(&f == library ? merged : f);
  }
  manifest["files"] = files;

  auto parsed = read_pack_manifest(dump_compact(manifest));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  ASSERT_TRUE(verify_pack_manifest_signature(*parsed, deps.key).ok()) << "the merge keeps the signed text";

  env.service().script("GET", "/packs/pack-1", devservice::Reply::json(200, manifest), devservice::DevService::kAlways);
  env.service().script("POST", "/launcher/packs/pack-1/admin-manifest", devservice::Reply::json(200, manifest),
                       devservice::DevService::kAlways);
  auto r = sync();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Unsafe manifest path blocked: " + merged["path"].get<std::string>());
  EXPECT_EQ(file_requests(), 0u);
  EXPECT_TRUE(fs::exists(inst() / "mods/unlisted.jar"));
  EXPECT_FALSE(fs::exists(inst() / "config"));
}

TEST_F(SyncTest, EveryFileFaultRetriesAndEndsWithItsText) {
  struct Case {
    FileFault fault;
    std::string text;  // the final attempt's text (prefix)
    const char* retry;
  };
  const std::string path = "mods/a.jar";
  const std::string sha = sha256_hex(std::string_view(std::string(3000, 'a')));
  std::string wrong = std::string(3000, 'a');
  wrong[0] = static_cast<char>('a' ^ 0x5a);
  const std::vector<Case> cases = {
      {FileFault::NotFound, "HTTP 404 for mods/a.jar", "retrying"},
      {FileFault::ServerError, "HTTP 500 for mods/a.jar", "retrying"},
      {FileFault::ShortBody, "Size mismatch for mods/a.jar: expected 3000, got 2999", "retrying"},
      {FileFault::ExtraByte, "Downloaded too many bytes for mods/a.jar: expected 3000, got at least 3001", "retrying"},
      {FileFault::WrongContent,
       "SHA-256 mismatch for mods/a.jar: expected " + sha + ", got " + sha256_hex(std::string_view(wrong)), "retrying"},
      {FileFault::ResetMidBody, "Stream error for mods/a.jar: ", "retrying"},
  };
  for (const auto& c : cases) {
    fs::remove_all(inst());
    events().clear();
    env.service().clear_scripts();
    devservice::script_file_fault(env.service(), "pack-1", "mod-a", c.fault, devservice::DevService::kAlways);
    auto r = sync();
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), StartsWith("Download failed for mods/a.jar after 4 attempts: " + c.text));
    EXPECT_THAT(download_statuses(events(), path), ElementsAre("downloading", c.retry, "downloading", c.retry,
                                                               "downloading", c.retry, "downloading", "error"));
    EXPECT_FALSE(fs::exists(inst() / path));
    EXPECT_FALSE(fs::exists(inst() / "mods/a.jar.part"));
    EXPECT_FALSE(fs::exists(inst() / ".manifest_hash"));
  }
  // One failure, then the file: the sync completes.
  fs::remove_all(inst());
  events().clear();
  env.service().clear_scripts();
  devservice::script_file_fault(env.service(), "pack-1", "mod-a", FileFault::ResetMidBody, 1);
  ASSERT_TRUE(sync().ok());
  EXPECT_THAT(download_statuses(events(), path), ElementsAre("downloading", "retrying", "downloading", "done"));
  expect_matches_service();
}

TEST_F(SyncTest, StalledBodyIsRetriedAsStalled) {
  FastClock clock(40);
  deps.download.clock = &clock;
  devservice::script_file_fault(env.service(), "pack-1", "mod-a", FileFault::Stall, devservice::DevService::kAlways);
  auto r = sync();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Download failed for mods/a.jar after 4 attempts: Stalled download for mods/a.jar: no data for 15s");
  EXPECT_THAT(download_statuses(events(), "mods/a.jar"),
              ElementsAre("downloading", "retrying_stalled", "downloading", "retrying_stalled", "downloading",
                          "retrying_stalled", "downloading", "error"));
}

// Every attempt is rate-checked, the last one too: a file that trickles
// three times arrives on the fourth; one that always trickles ends the sync.
TEST_F(SyncTest, TrickledLargeFileIsRetriedAsSlowAndNeverHoldsTheSync) {
  PackSpec pack = basic_pack();
  pack.files = {PackFileSpec{"big", "mods/big.jar", std::string(transfer::kSlowCheckMinSize, 'b')}};
  state().put_pack(pack);
  FastClock clock(40);
  deps.download.clock = &clock;
  devservice::script_file_fault(env.service(), "pack-1", "big", FileFault::Trickle, 3);
  ASSERT_TRUE(sync().ok());
  EXPECT_THAT(download_statuses(events(), "mods/big.jar"),
              ElementsAre("downloading", "retrying_slow", "downloading", "retrying_slow", "downloading",
                          "retrying_slow", "downloading", "done"));
  EXPECT_EQ(read_test_file(inst() / "mods/big.jar"), std::string(transfer::kSlowCheckMinSize, 'b'));

  fs::remove_all(inst());
  events().clear();
  env.service().clear_scripts();
  devservice::script_file_fault(env.service(), "pack-1", "big", FileFault::Trickle, devservice::DevService::kAlways);
  auto r = sync();
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), StartsWith("Download failed for mods/big.jar after 4 attempts: Slow download for mods/big.jar: "));
  EXPECT_THAT(download_statuses(events(), "mods/big.jar"),
              ElementsAre("downloading", "retrying_slow", "downloading", "retrying_slow", "downloading",
                          "retrying_slow", "downloading", "error"));
  EXPECT_FALSE(fs::exists(inst() / "mods/big.jar.part"));
}

// A small file has no rate check but a deadline: one that trickles a byte
// every few seconds ends the sync instead of holding it. The deadline is
// shortened to a second here; the trickle would take ten.
TEST_F(SyncTest, TrickledSmallFileEndsTheSyncAtItsDeadline) {
  PackSpec pack = basic_pack();
  pack.files[2].content = "k\n";
  state().put_pack(pack);
  deps.download.limits.slow_check_after = std::chrono::seconds(1);
  devservice::script_file_fault(env.service(), "pack-1", "cfg", FileFault::ByteTrickle, devservice::DevService::kAlways);
  auto r = sync();
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(),
              StartsWith("Download failed for config/x.cfg after 4 attempts: Slow download for config/x.cfg: "));
  EXPECT_THAT(download_statuses(events(), "config/x.cfg"),
              ElementsAre("downloading", "retrying_slow", "downloading", "retrying_slow", "downloading",
                          "retrying_slow", "downloading", "error"));
  EXPECT_FALSE(fs::exists(inst() / "config/x.cfg.part"));
}

TEST_F(SyncTest, TokenOnlyForFilesThatNeedItAndOnlyToTheService) {
  PackSpec pack = basic_pack();
  pack.files = {PackFileSpec{"open", "mods/open.jar", "open"}, PackFileSpec{"secret", "mods/secret.jar", "secret"}};
  pack.files[1].requires_auth = true;
  state().put_pack(pack);

  auto none = sync();
  ASSERT_FALSE(none.ok());
  EXPECT_THAT(none.error(), StartsWith("Download failed for mods/secret.jar after 4 attempts: No stored launcher"));
  EXPECT_EQ(env.service().count("GET", "/pack-files/pack-1/secret"), 0u);

  auto tokens = env.sign_in("player");
  ASSERT_TRUE(sync().ok());
  auto secret = env.service().requests("GET", "/pack-files/pack-1/secret");
  ASSERT_EQ(secret.size(), 1u);
  EXPECT_EQ(secret[0].bearer(), tokens.access_token);
  for (const auto& r : env.service().requests("GET", "/pack-files/pack-1/open"))
    EXPECT_FALSE(r.header("Authorization").has_value());

  // The same server under another name is another origin: no token, so the service refuses.
  fs::remove_all(inst());
  pack.files[1].download_url = "http://localhost:" + std::to_string(env.service().port(devservice::Side::Primary)) +
                               "/api/v1/pack-files/pack-1/secret";
  state().put_pack(pack);
  env.service().clear_requests();
  auto foreign = sync();
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), "Download failed for mods/secret.jar after 4 attempts: HTTP 401 for mods/secret.jar");
  for (const auto& r : env.service().requests("GET", "/pack-files/pack-1/secret"))
    EXPECT_FALSE(r.header("Authorization").has_value());
}

TEST_F(SyncTest, LargestFirst) {
  PackSpec pack = basic_pack();
  pack.files = {PackFileSpec{"s", "mods/s.jar", "1"}, PackFileSpec{"b2", "mods/b2.jar", "1234"},
                PackFileSpec{"b1", "mods/b1.jar", "1234"}, PackFileSpec{"m", "mods/m.jar", "12"}};
  state().put_pack(pack);
  deps.concurrency = 1;
  ASSERT_TRUE(sync().ok());
  std::vector<std::string> order;
  for (const auto& p : events().payloads("download:file"))
    if (p["status"] == "downloading") order.push_back(p["path"].get<std::string>());
  EXPECT_THAT(order, ElementsAre("mods/b1.jar", "mods/b2.jar", "mods/m.jar", "mods/s.jar"));
}

TEST_F(SyncTest, TheFirstFailureIsAnsweredOnceTheRestAreCancelled) {
  PackSpec pack = basic_pack();
  pack.files.clear();
  for (int i = 0; i < 40; ++i)
    pack.files.push_back(PackFileSpec{fmt::format("f{:02}", i), fmt::format("mods/f{:02}.jar", i),
                                      std::string(static_cast<std::size_t>(1000 - i), 'x')});
  state().put_pack(pack);
  for (const char* id : {"f05", "f20", "f30"})
    devservice::script_file_fault(env.service(), "pack-1", id, FileFault::NotFound, devservice::DevService::kAlways);
  auto r = sync();
  ASSERT_FALSE(r.ok());
  // Whichever failed first; never the text of a download it cancelled.
  EXPECT_THAT(r.error(), ::testing::MatchesRegex("Download failed for mods/f(05|20|30)\\.jar after 4 attempts: "
                                                 "HTTP 404 for mods/f(05|20|30)\\.jar"));
  // Every download has ended before the answer: no temporary file is left.
  for (const auto& entry : fs::recursive_directory_iterator(inst()))
    EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
  EXPECT_FALSE(fs::exists(inst() / ".manifest_hash"));
  EXPECT_FALSE(fs::exists(inst() / ".manifest_cache.json"));
}

TEST_F(SyncTest, InterruptedRunLeavesNoHashThatVouchesForItsChanges) {
  ASSERT_TRUE(sync().ok());
  const PackSpec first = basic_pack();
  // A new build changes two files; its run installs them and then fails
  // (its flush, after every download: a failed download would cancel the
  // others at once, and which had been installed would be a race).
  PackSpec second = basic_pack();
  second.files[4].content = "asset v2 !!";  // same size, so only its hash differs
  second.files[5].content = std::string(10000, 'C');
  state().put_pack(second);
  g_flush_fails = true;
  const bool failed = !sync().ok();
  g_flush_fails = false;
  ASSERT_TRUE(failed);
  EXPECT_FALSE(fs::exists(inst() / ".manifest_hash"));
  EXPECT_EQ(read_test_file(inst() / "client.jar"), std::string(10000, 'C'));

  // The service goes back to the first build: the sync must not trust what the failed run changed.
  state().put_pack(first);
  env.service().clear_scripts();
  ASSERT_TRUE(sync().ok());
  expect_matches_service();
}

// A file that may not have reached the disk is never vouched for: the sync
// answers the flush's failure and writes no records, and the next sync
// checks every file again.
TEST_F(SyncTest, AFailedFlushIsTheAnswerAndWritesNoRecords) {
  g_flush_fails = true;
  auto r = sync();
  g_flush_fails = false;
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), ::testing::MatchesRegex("Flush error for " + inst().string() + "/.*: Input/output error"));
  EXPECT_FALSE(fs::exists(inst() / ".manifest_hash"));
  EXPECT_FALSE(fs::exists(inst() / ".manifest_cache.json"));

  // The next run is a full road: every file is judged by its content again.
  write_test_file(inst() / "config/x.cfg", "key=2\n");  // same size, other bytes
  events().clear();
  ASSERT_TRUE(sync().ok());
  EXPECT_THAT(download_statuses(events(), "config/x.cfg"), ElementsAre("downloading", "done"));
  expect_matches_service();
  EXPECT_TRUE(fs::exists(inst() / ".manifest_hash"));
  EXPECT_TRUE(fs::exists(inst() / ".manifest_cache.json"));
}

// A sync's downloads and its flush of many files at once leave no threads
// behind: the pool comes back to what it keeps once they are idle.
TEST_F(SyncTest, TheThreadCountComesBackDownAfterASync) {
  constexpr std::size_t kKept = 4;
  Runtime runtime(256, PoolShrink{kKept, std::chrono::milliseconds(500)});
  Runtime* const app_runtime = app().runtime;
  app().runtime = &runtime;
  PackSpec pack = basic_pack();
  pack.files.clear();
  for (int i = 0; i < 600; ++i)
    pack.files.push_back(PackFileSpec{fmt::format("f{:03}", i), fmt::format("mods/f{:03}.jar", i), "x"});
  state().put_pack(pack);
  Status r = sync();
  const std::size_t grown = runtime.workers();
  const bool shrunk = runtime.wait_for_workers_at_most(kKept, std::chrono::seconds(60));
  app().runtime = app_runtime;
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_GT(grown, kDownloadConcurrency);  // the flush ran many at once
  EXPECT_TRUE(shrunk) << runtime.workers();
}

TEST_F(SyncTest, TwoConcurrentSyncsOfOnePackNeverCorruptAFile) {
  PackSpec pack = basic_pack();
  for (int i = 0; i < 30; ++i)
    pack.files.push_back(
        PackFileSpec{fmt::format("x{}", i), fmt::format("mods/x{}.jar", i),
                     std::string(static_cast<std::size_t>(20000 + i * 1000), static_cast<char>('a' + i % 26))});
  state().put_pack(pack);
  Status a, b;
  std::thread ta([&] { a = sync(); });
  std::thread tb([&] { b = sync(); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  expect_matches_service();
  for (const auto& entry : fs::recursive_directory_iterator(inst()))
    EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
}

TEST_F(SyncTest, EmptyManifestRecordsOnlyWhenTheFolderExists) {
  PackSpec pack = basic_pack();
  pack.files.clear();
  state().put_pack(pack);
  ASSERT_TRUE(sync().ok());
  EXPECT_FALSE(fs::exists(inst()));

  fs::create_directories(inst());
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(read_test_file(inst() / ".manifest_cache.json"), "{}");
  EXPECT_EQ(read_test_file(inst() / ".manifest_hash"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  events().clear();
  ASSERT_TRUE(sync().ok());
  EXPECT_EQ(
      dump_compact(events().payloads("download:progress").at(0)),
      R"({"current":0,"total":0,"file":"Все файлы актуальны","percent":100.0,"downloaded_bytes":0,"total_bytes":0})");
}

// What a player's folder may hold that the manifest does not expect: each is
// mended by the sync, and the run that reports success leaves the files the
// game needs in place.
TEST_F(SyncTest, HostileLayoutsAreMendedAndStayMended) {
  const fs::path outside = env.headless().data_dir() / "outside";
  struct Case {
    const char* name;
    std::function<void(PackSpec&)> change_pack;
    std::function<void()> before;  // after a first complete sync
    std::vector<std::string> removed;
  };
  auto as_is = [](PackSpec&) {};
  const Case cases[] = {
      // "\" is a separator: written at mods/b.jar, and never pruned as unlisted.
      {"a path written with a backslash",
       [](PackSpec& p) { p.files.push_back(PackFileSpec{"b", "mods\\b.jar", "bee"}); }, [] {}, {}},
      // The link goes (never its target), a real folder takes its place.
      {"the mods folder is a link out of the instance", as_is,
       [&] {
         fs::remove_all(inst() / "mods");
         write_test_file(outside / "stray.jar", "stray");
         fs::create_directory_symlink(outside, inst() / "mods");
       },
       {"mods"}},
      {"a folder deep in a listed path is a link", as_is,
       [&] {
         fs::remove_all(inst() / "libraries/l");
         fs::create_directories(outside / "l");
         fs::create_directory_symlink(outside / "l", inst() / "libraries/l");
       },
       {"libraries/l"}},
      // Never opened (a FIFO would hang the hashing); replaced by the download.
      {"a FIFO at a strict file", as_is,
       [&] {
         fs::remove(inst() / "mods/a.jar");
         ASSERT_EQ(::mkfifo((inst() / "mods/a.jar").c_str(), 0644), 0);
       },
       {}},
      {"a FIFO at a plain file the cache vouches for", as_is,
       [&] {
         fs::remove(inst() / "client.jar");
         fs::remove(inst() / ".manifest_hash");
         ASSERT_EQ(::mkfifo((inst() / "client.jar").c_str(), 0644), 0);
       },
       {}},
      {"a FIFO as the hash file", as_is,
       [&] {
         fs::remove(inst() / ".manifest_hash");
         ASSERT_EQ(::mkfifo((inst() / ".manifest_hash").c_str(), 0644), 0);
       },
       {}},
      {"an oversized cache", as_is,
       [&] {
         fs::remove(inst() / ".manifest_hash");
         write_test_file(inst() / ".manifest_cache.json", std::string(kManifestCacheReadLimit + 1, ' '));
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(inst());
    fs::remove_all(outside);
    PackSpec pack = basic_pack();
    c.change_pack(pack);
    state().put_pack(pack);
    ASSERT_TRUE(sync().ok());
    c.before();
    events().clear();
    // A FIFO opened for reading would block: the deadline turns a hang into a failure.
    auto run = std::async(std::launch::async, [&] { return sync(); });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the sync hangs";
      for (const char* f : {"mods/a.jar", "client.jar", ".manifest_hash"}) {
        int fd = ::open((inst() / f).c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    }
    Status r = run.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(removed("Файл отсутствует в манифесте"), c.removed);
    for (const auto& f : pack.files) {
      const fs::path target = resolve_manifest_path(inst(), f.path).value();
      EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular) << f.path;
      EXPECT_EQ(read_test_file(target), f.content) << f.path;
    }
    for (const char* folder : {"mods", "libraries", "libraries/l"})
      EXPECT_EQ(fs::symlink_status(inst() / folder).type(), fs::file_type::directory) << folder;
    EXPECT_FALSE(fs::exists(outside / "a.jar"));
    EXPECT_FALSE(fs::exists(outside / "l" / "lib.jar"));
    // The next run has nothing to mend: nothing fetched, nothing removed.
    events().clear();
    env.service().clear_requests();
    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(file_requests(), 0u);
    EXPECT_TRUE(events().payloads("sync:removed").empty());
  }
}

// A failed run cancels every other download at once wherever it is: here
// waiting for the head of an answer that never comes, or in the middle of a
// stalled body; started before the failing file (a larger one) or after it.
TEST_F(SyncTest, AFailedRunCancelsEveryOtherDownloadInEveryStage) {
  for (FileFault fault : {FileFault::HoldHead, FileFault::Stall}) {
    for (std::size_t held_size : {100u, 50'000u}) {
      SCOPED_TRACE(fmt::format("fault {}, held file of {} bytes", static_cast<int>(fault), held_size));
      fs::remove_all(inst());
      PackSpec pack = basic_pack();
      pack.files = {PackFileSpec{"bad", "mods/bad.jar", std::string(5000, 'b')},
                    PackFileSpec{"held", "mods/held.jar", std::string(held_size, 'h')}};
      state().put_pack(pack);
      env.service().clear_scripts();
      devservice::script_file_fault(env.service(), "pack-1", "bad", FileFault::NotFound,
                                    devservice::DevService::kAlways);
      devservice::script_file_fault(env.service(), "pack-1", "held", fault, devservice::DevService::kAlways);
      auto run = std::async(std::launch::async, [&] { return sync(); });
      // Far below the client's read time-out, which alone would end the held request.
      ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready)
          << "the held download was not cancelled";
      Status r = run.get();
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "Download failed for mods/bad.jar after 4 attempts: HTTP 404 for mods/bad.jar");
      EXPECT_FALSE(fs::exists(inst() / "mods/held.jar.part"));
    }
  }
}

TEST_F(SyncTest, CommandTableEntries) {
  CommandTable table;
  register_packs_commands(table);
  EXPECT_THAT(table.names(),
              UnorderedElementsAre("list_packs", "get_pack_manifest", "get_admin_optional_mods", "download_pack"));
  const Command* download = table.find("download_pack");
  ASSERT_NE(download, nullptr);
  EXPECT_EQ(download->mode, Mode::Task);
  ASSERT_EQ(download->args.size(), 2u);
  EXPECT_EQ(download->args[0].key, "packId");
  EXPECT_EQ(download->args[1].type, ArgType::OptTextList);
}

}  // namespace
}  // namespace vm::packs
