/*
 * Runs the pruning step on real folders in a temporary directory and checks what is gone from
 * disk, what was announced as events and what went to standard error. The fixture connects a
 * recording sink to the app handle, so a test first lays out files, then prunes against a list of
 * pack files, and lastly compares the sink with the disk. Files and links missing from the list
 * are removed under mods, natives and libraries, while config and assets stay untouched.
 */
#include "packs/prune.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/packs_test_helpers.hpp"
#include "support/temp_dir.hpp"

namespace vm::packs {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using vm::test::write_test_file;

// Only the path is set, which is enough because pruning is tested as a match by path, not by size
// or hash.
PackFile listed(std::string path) {
  PackFile f;
  f.path = std::move(path);
  return f;
}

class PruneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The app keeps a pointer to the sink, so both are members of the fixture and live equally
    // long.
    app.events = &sink;
    inst = dir.path() / "inst";
    fs::create_directories(inst);
  }
  // Checks the reason text of each event while collecting the paths, so a wrong reason fails the
  // calling test without ending it.
  std::vector<std::string> removed_paths() const {
    std::vector<std::string> out;
    for (const auto& p : sink.payloads("sync:removed")) {
      EXPECT_EQ(p.at("reason"), "Файл отсутствует в манифесте");
      out.push_back(p.at("path").get<std::string>());
    }
    return out;
  }
  vm::test::TempDir dir;
  vm::test::RecordingEventSink sink;
  AppHandle app;
  fs::path inst;
};

// With an empty list config/x.cfg is unlisted, yet it stays, because config is not a managed
// folder.
TEST_F(PruneTest, NoManagedFoldersNothingHappens) {
  write_test_file(inst / "config/x.cfg", "x");
  prune_unlisted_files(app, inst, {});
  EXPECT_TRUE(sink.events().empty());
  EXPECT_TRUE(fs::exists(inst / "config/x.cfg"));
}

TEST_F(PruneTest, DeletesUnlistedFilesOnlyUnderManagedFolders) {
  // Listed by path but with arbitrary content: it must survive, as pruning does not verify files.
  write_test_file(inst / "mods/keep.jar", "wrong content stays");
  write_test_file(inst / "mods/Foo.jar", "x");
  write_test_file(inst / "mods/sub/x.jar", "x");
  write_test_file(inst / "natives/n.so", "x");
  write_test_file(inst / "config/unlisted.cfg", "x");
  write_test_file(inst / "assets/unlisted", "x");
  fs::create_directories(inst / "libraries/empty/deeper");
  std::vector<fs::path> removed;  // what the sync flushes the folders of
  // The list names mods/foo.jar while the disk has mods/Foo.jar. Paths are compared with case, so
  // the file counts as unlisted and goes.
  prune_unlisted_files(app, inst, {listed("mods/keep.jar"), listed("mods/foo.jar"), listed("config/x")}, &removed);

  EXPECT_THAT(removed_paths(), UnorderedElementsAre("mods/Foo.jar", "mods/sub/x.jar", "natives/n.so"));
  // Events carry paths relative to the instance; this output list carries full paths. Neither
  // mentions the folders that were removed.
  EXPECT_THAT(removed, UnorderedElementsAre(inst / "mods/Foo.jar", inst / "mods/sub/x.jar", inst / "natives/n.so"));
  EXPECT_TRUE(fs::exists(inst / "mods/keep.jar"));
  // Folders left empty are removed along with their empty parents, but the managed folders
  // themselves stay, even when nothing is left in them.
  EXPECT_FALSE(fs::exists(inst / "mods/sub"));
  EXPECT_TRUE(fs::exists(inst / "mods"));
  EXPECT_TRUE(fs::exists(inst / "natives"));
  EXPECT_TRUE(fs::exists(inst / "libraries"));
  EXPECT_FALSE(fs::exists(inst / "libraries/empty"));
  EXPECT_TRUE(fs::exists(inst / "config/unlisted.cfg"));
  EXPECT_TRUE(fs::exists(inst / "assets/unlisted"));
}

TEST_F(PruneTest, LinksAreNeverFollowed) {
  fs::path outside = dir.path() / "outside";
  write_test_file(outside / "precious.jar", "x");
  write_test_file(outside / "deep/also.jar", "x");
  fs::create_directories(inst / "mods/loop");
  // Walking into this link would delete the files outside the instance, and following the next
  // one, which points back to mods, would never end.
  fs::create_directory_symlink(outside, inst / "mods/to_outside");
  fs::create_directory_symlink(inst / "mods", inst / "mods/loop/back");
  fs::create_symlink(outside / "precious.jar", inst / "mods/listed_link.jar");
  // The target does not exist, so a check that follows links would report nothing here. The link
  // has to be found and removed as an entry of its own.
  fs::create_symlink(outside / "missing.jar", inst / "mods/dangling.jar");

  prune_unlisted_files(app, inst, {listed("mods/listed_link.jar")});

  EXPECT_THAT(removed_paths(), UnorderedElementsAre("mods/to_outside", "mods/loop/back", "mods/dangling.jar"));
  EXPECT_TRUE(fs::exists(outside / "precious.jar"));
  EXPECT_TRUE(fs::exists(outside / "deep/also.jar"));
  EXPECT_TRUE(fs::is_symlink(inst / "mods/listed_link.jar"));
  // symlink_status looks at the link itself. Plain exists would follow it and tell about the
  // target instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(inst / "mods/to_outside")));
  EXPECT_FALSE(fs::exists(inst / "mods/loop"));
}

// Its files would reach the game: the link itself goes, reported, and what it
// points to is never walked or touched.
TEST_F(PruneTest, ManagedFolderThatIsALinkIsRemovedAsTheLink) {
  fs::path outside = dir.path() / "outside";
  write_test_file(outside / "x.jar", "x");
  fs::create_directory_symlink(outside, inst / "mods");
  prune_unlisted_files(app, inst, {});
  EXPECT_FALSE(fs::exists(fs::symlink_status(inst / "mods")));
  ASSERT_EQ(sink.events().size(), 1u);
  // Compares the whole payload, so an extra or reordered key would fail too.
  EXPECT_EQ(dump_compact(sink.events()[0].payload), R"({"path":"mods","reason":"Файл отсутствует в манифесте"})");
  EXPECT_TRUE(fs::exists(outside / "x.jar"));
}

// Makes a file undeletable even for root (the immutable attribute); false
// when the file system or the process's rights do not allow it.
bool set_immutable(const fs::path& file, bool on) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // Changes one bit and keeps the file's other attributes. If reading the flags failed, the write
  // below is skipped.
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

TEST_F(PruneTest, UndeletableFileIsReportedOnStandardErrorAndOthersGoOn) {
  write_test_file(inst / "mods/locked/x.jar", "x");
  write_test_file(inst / "mods/y.jar", "y");
  const fs::path locked = inst / "mods/locked/x.jar";
  // Without the attribute there are two cases. Root ignores permission bits, so the test is
  // skipped; for another user, taking write permission from the folder is enough, because deleting
  // a file needs that right on its folder.
  if (!set_immutable(locked, true)) {
    if (::geteuid() == 0) GTEST_SKIP() << "no immutable attribute here";
    ::chmod((inst / "mods/locked").c_str(), 0555);
  }
  ::testing::internal::CaptureStderr();
  prune_unlisted_files(app, inst, {});
  std::string err = ::testing::internal::GetCapturedStderr();
  // Done before the checks, since a file with this attribute could not be deleted when the
  // temporary directory is cleaned up.
  set_immutable(locked, false);
  EXPECT_EQ(err.rfind("Failed to remove mods/locked/x.jar: ", 0), 0u) << err;
  // Exactly one line: the folder that still holds the locked file adds no message of its own.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_THAT(removed_paths(), ElementsAre("mods/y.jar"));
  EXPECT_TRUE(fs::exists(locked));
}

// A folder that does not exist yields an empty list, not an exception.
TEST(ListFiles, MissingFolderIsEmpty) { EXPECT_TRUE(list_files_recursive("/nonexistent/vm/x").empty()); }

}  // namespace
}  // namespace vm::packs
