/*
 * Checks the JSON settings file from loading to saving: round trips, damaged files, failed writes,
 * automatic saving, file modes and leftovers of interrupted saves. A store is loaded from a path,
 * changed in memory through set, remove or transact, and written by save, by transact itself or,
 * when loaded with a Runtime, some time after a change. Tests look at the folder as well as the
 * store, since stray or renamed files are part of the behaviour.
 */
#include "core/settings_store.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/runtime.hpp"
#include "support/headless_app.hpp"
#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"

namespace vm {
namespace {

namespace fs = std::filesystem;
using test::mode_of;

// The id of a process that has ended (and been reaped).
pid_t ended_process() {
  // The child leaves through _exit, so it runs none of the exit handlers copied from the test
  // process. The parent has to wait for it: until then the ended child keeps its id and would
  // still look like an existing process.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SettingsStore, RoundTripThroughThePrettyPrintedFile) {
  test::TempDir dir;
  auto file = dir / "data" / "settings.json";  // the folder does not exist yet
  auto store = SettingsStore::load(file);
  EXPECT_FALSE(store->get("ram_mb"));
  store->set("ram_mb", 3072);
  store->set("install_dir", "/games/Jürgen");
  store->set("optional_mods", Json{{"p", {"a", "b"}}});
  store->set("gone", true);
  // The result tells whether the key was there, so the second removal gives false.
  EXPECT_TRUE(store->remove("gone"));
  EXPECT_FALSE(store->remove("gone"));
  ASSERT_TRUE(store->save());

  // Keys stay in the order they were set, not sorted, and the removed one leaves no trace.
  EXPECT_EQ(dir.read("data/settings.json"),
            "{\n  \"ram_mb\": 3072,\n  \"install_dir\": \"/games/Jürgen\",\n  \"optional_mods\": {\n    \"p\": [\n"
            "      \"a\",\n      \"b\"\n    ]\n  }\n}");
  EXPECT_EQ(names_in(dir / "data"), std::vector<std::string>{"settings.json"});  // no temporary left

  auto again = SettingsStore::load(file);
  EXPECT_EQ(again->get("ram_mb"), Json(3072));
  EXPECT_EQ(again->get("install_dir"), Json("/games/Jürgen"));
  EXPECT_EQ(again->get("optional_mods"), (Json{{"p", {"a", "b"}}}));
  EXPECT_FALSE(again->get("gone"));
}

TEST(SettingsStore, UnparsableFileIsMovedAsideBeforeANewOneIsWritten) {
  // The first text is cut off; the other two are valid JSON but not objects, and are treated the
  // same way.
  for (const char* bad : {"{\"ram_mb\": 30", "[1, 2]", "\"text\""}) {
    test::TempDir dir;
    auto file = dir.write("settings.json", bad);
    auto store = SettingsStore::load(file);
    EXPECT_FALSE(store->get("ram_mb"));
    auto names = names_in(dir.path());
    ASSERT_EQ(names.size(), 1u) << bad;
    // A search that may match only at position 0, which makes it a test for the prefix; what
    // follows the prefix is not fixed.
    EXPECT_EQ(names[0].rfind("settings.json.corrupt-", 0), 0u) << names[0];
    EXPECT_EQ(dir.read(names[0]), bad);

    store->set("ram_mb", 2048);
    ASSERT_TRUE(store->save());
    EXPECT_EQ(dir.read("settings.json"), "{\n  \"ram_mb\": 2048\n}");
    EXPECT_EQ(dir.read(names[0]), bad);
  }
}

TEST(SettingsStore, MissingOrEmptyObjectFileGivesEmptyStore) {
  test::TempDir dir;
  EXPECT_FALSE(SettingsStore::load(dir / "settings.json")->get("x"));
  dir.write("settings.json", "{}");
  EXPECT_FALSE(SettingsStore::load(dir / "settings.json")->get("x"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});

  // Unreadable (a folder in its place): empty, and left where it is.
  test::TempDir other;
  fs::create_directory(other / "settings.json");
  EXPECT_FALSE(SettingsStore::load(other / "settings.json")->get("x"));
  EXPECT_EQ(names_in(other.path()), std::vector<std::string>{"settings.json"});
}

TEST(SettingsStore, FailedSaveIsReportedAndTransactRollsBack) {
  test::TempDir dir;
  auto file = dir / "data" / "settings.json";
  auto store = SettingsStore::load(file);
  // transact also writes the file, so 2048 is the saved state that the failed change below must
  // return to.
  ASSERT_TRUE(store->transact([](Json& o) { o["ram_mb"] = 2048; }));

  // A regular file where the folder should be makes every write fail.
  fs::remove_all(dir / "data");
  dir.write("data", "not a folder");
  auto failed = store->transact([](Json& o) {
    o["ram_mb"] = 4096;
    o["install_dir"] = "/x";
  });
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("Not a directory"), std::string::npos) << failed.error();
  // Both edits are undone together: the old number is back, and the key that was new is gone.
  EXPECT_EQ(store->get("ram_mb"), Json(2048));
  EXPECT_FALSE(store->get("install_dir"));
  EXPECT_FALSE(store->save());

  // A later save does not write what was rolled back.
  fs::remove(dir / "data");
  ASSERT_TRUE(store->save());
  EXPECT_EQ(dir.read("data/settings.json"), "{\n  \"ram_mb\": 2048\n}");
}

TEST(SettingsStore, ChangesAreSavedAutomatically) {
  test::TempDir dir;
  // The declaration order matters at the end of the test: the store goes first, then the runtime,
  // and the folder they write to last.
  Runtime runtime;
  auto store = SettingsStore::load(dir / "settings.json", &runtime);
  store->set("a", 1);
  store->set("b", 2);
  store->remove("a");
  // Wait (generously) for the automatic save to land; no save() is called.
  const std::string expected = "{\n  \"b\": 2\n}";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits for the final content and not just for the file to exist, because an earlier state could
  // be saved first.
  while (dir.read("settings.json") != expected && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(dir.read("settings.json"), expected);
}

TEST(SettingsStore, PendingAutosaveAfterTheStoreIsGoneIsHarmless) {
  test::TempDir dir;
  Runtime runtime;
  // The store is a temporary that is gone at the end of this statement, while the save that set
  // asked for may still be pending.
  SettingsStore::load(dir / "settings.json", &runtime)->set("a", 1);  // store released at once
  std::promise<void> later;
  // Gives the pending save time to come due; checking at once would pass even if the file were
  // written later.
  runtime.call_after(std::chrono::milliseconds(300), [&] { later.set_value(); });
  later.get_future().wait();
  EXPECT_FALSE(fs::exists(dir / "settings.json"));
}

TEST(SettingsStore, FileAndFolderAreTheUsersAloneAlsoWhenOlderOnesWereNot) {
  test::TempDir dir;
  auto file = dir / "data" / "settings.json";
  auto fresh = SettingsStore::load(file);
  // Saving a store without any settings still creates the folder and the file.
  ASSERT_TRUE(fresh->save());
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir / "data"), 0700u);

  // Left readable by an earlier version: mended by the next save.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(::chmod((dir / "data").c_str(), 0755), 0);
  auto older = SettingsStore::load(file);
  EXPECT_EQ(mode_of(file), 0644u) << "loading changes nothing";
  ASSERT_TRUE(older->transact([](Json& o) { o["ram_mb"] = 2048; }));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir / "data"), 0700u);
}

TEST(SettingsStore, LoadRemovesTemporariesOfSavesCutShort) {
  test::TempDir dir;
  const auto dead = std::to_string(ended_process());
  const auto alive = std::to_string(::getpid());
  // A leftover is named settings.json.tmp-, a process id, a dash and a number. It may be removed
  // only when that process no longer exists.
  for (const auto& name : {"settings.json.tmp-" + dead + "-0", "settings.json.tmp-" + dead + "-17"})
    dir.write("data/" + name, "{\"ram_mb\":");
  // Not the store's leftovers: a save that may be running, look-alikes,
  // other files and a folder.
  const std::vector<std::string> kept = {
      "settings.json.tmp-" + alive + "-3", "settings.json.tmp-" + dead, "settings.json.tmp-" + dead + "-",
      "settings.json.tmp-" + dead + "-1x", "settings.json.tmp-x-1", "settings.json.tmp--1", "settings.json.tmp-0-1",
      "other.json.tmp-" + dead + "-1", "settings.json.corrupt-1700000000", "settings.json.tmp-" + dead + "-2.bak",
      "settings.json",
  };
  for (const auto& name : kept) dir.write("data/" + name, "{}");
  // The name matches fully and the process is dead, so only being a folder saves it.
  fs::create_directory(dir / "data" / ("settings.json.tmp-" + dead + "-9"));

  auto store = SettingsStore::load(dir / "data" / "settings.json");
  std::vector<std::string> expected = kept;
  expected.push_back("settings.json.tmp-" + dead + "-9");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir / "data"), expected);
}

TEST(OpenSettingsStore, OneSharedStorePerApplication) {
  test::HeadlessApp app;
  auto a = open_settings_store(app.handle());
  auto b = open_settings_store(app.handle());
  ASSERT_TRUE(a && b);
  // get() without a key is the smart pointer's own, so this compares addresses: both handles must
  // share one store, not hold two with equal content.
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ((*a)->file(), app.data_dir() / "settings.json");
}

TEST(OpenSettingsStore, FolderErrorIsTheStoreError) {
  test::HeadlessApp app;
  // Replaces the lookup of the data folder with one that fails; its message must arrive unchanged
  // as the error of opening the store.
  app.handle().app_data_dir = []() -> Result<fs::path> { return fail_text("no home"); };
  auto r = open_settings_store(app.handle());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no home");
}

}  // namespace
}  // namespace vm
