/*
 * Builds small folder trees, records files and removals in a flush list, and checks that the flush
 * either succeeds or names the failing entry with the system's error text. Every case runs in its
 * own temporary folder, once with a Runtime and once with a null pointer in its place, and the
 * expected outcome is the same for both.
 */
#include "packs/flush_list.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/packs_test_helpers.hpp"
#include "support/temp_dir.hpp"

namespace vm::packs {
namespace {

namespace fs = std::filesystem;
using vm::test::write_test_file;

// Each case lays out an instance folder, hands entries to the list and
// expects the flush to succeed or to name the entry it could not flush.
struct FlushCase {
  const char* name;
  // Called after the list is built and before the flush. The instance folder does not exist yet,
  // so a case creates what it needs and may even make that folder a link.
  std::function<void(const fs::path& inst, FlushList& list)> setup;
  // The entry that fails, relative to the instance folder's own folder (a
  // pattern: where two fail, the first to fail is told), and the system's text.
  std::optional<std::pair<const char*, const char*>> failure;
};

TEST(FlushList, FlushesEveryFileAndFolderAndNamesTheOneThatFails) {
  const FlushCase cases[] = {
      {"installed files, kept files and removals",
       [](const fs::path& inst, FlushList& list) {
         write_test_file(inst / "mods/a.jar", "a");
         write_test_file(inst / "assets/objects/0a/x", "x");
         write_test_file(inst / "config/keep.cfg", "k");
         list.add_file(inst / "mods/a.jar");
         list.add_file(inst / "assets/objects/0a/x");
         list.add_file(inst / "config/keep.cfg");
         // This file never existed, but its folder does, because a.jar was written there; a
         // removal needs only the folder.
         list.add_removed(inst / "mods/gone.jar");
       },
       std::nullopt},
      {"a file that is no longer there",
       [](const fs::path& inst, FlushList& list) {
         // With the folder in place, the file itself is the first thing that can fail.
         fs::create_directories(inst / "mods");
         list.add_file(inst / "mods/missing.jar");
       },
       std::pair{"inst/mods/missing.jar", "No such file or directory"}},
      {"a link at a file's place is not followed",
       [](const fs::path& inst, FlushList& list) {
         write_test_file(inst / "elsewhere.jar", "e");
         fs::create_directories(inst / "mods");
         // The target exists, so following the link would succeed and the expected error would not
         // appear.
         fs::create_symlink(inst / "elsewhere.jar", inst / "mods/link.jar");
         list.add_file(inst / "mods/link.jar");
       },
       std::pair{"inst/mods/link.jar", "Too many levels of symbolic links"}},
      {"a folder linked to another disk is flushed where it leads",
       [](const fs::path& inst, FlushList& list) {
         fs::create_directories(inst.parent_path() / "shared");
         // The link has to come before the first write below it, which needs the instance folder
         // to lead to "shared".
         fs::create_directory_symlink(inst.parent_path() / "shared", inst);
         write_test_file(inst / "mods/a.jar", "a");
         list.add_file(inst / "mods/a.jar");
       },
       std::nullopt},
      {"the folder of a removal, up to the instance",
       [](const fs::path& inst, FlushList& list) {
         fs::create_directories(inst);
         // Neither natives nor natives/sub exists, so either may be the one reported.
         list.add_removed(inst / "natives/sub/gone.so");
       },
       std::pair{"inst/natives(/sub)?", "No such file or directory"}},
  };
  for (const bool with_runtime : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (with_runtime ? " (on the run-time)" : " (no run-time)"));
      vm::test::TempDir dir;
      const fs::path inst = dir.path() / "inst";
      FlushList list(inst);
      c.setup(inst, list);
      Runtime runtime(4);
      Status st = list.flush(with_runtime ? &runtime : nullptr, 4);
      if (!c.failure) {
        EXPECT_TRUE(st.ok()) << st.error();
        continue;
      }
      ASSERT_FALSE(st.ok());
      // MatchesRegex must match the whole message, and the path is part of the pattern, which lets
      // "(/sub)?" accept both folders.
      EXPECT_THAT(st.error(), ::testing::MatchesRegex("Flush error for " + (dir.path() / c.failure->first).string() +
                                                      ": " + c.failure->second));
    }
  }
}

}  // namespace
}  // namespace vm::packs
