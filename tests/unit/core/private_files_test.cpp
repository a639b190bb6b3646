/*
 * Checks which folders get mode 0700 when a path is created: new ones do, while existing ones are
 * changed only from the own folder downwards and not through links. Each test sets up folders with
 * known wider modes, makes the call and reads the modes back. The calls return an error value that
 * is false on success, hence the ASSERT_FALSE around them.
 */
#include "core/private_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/file_modes.hpp"
#include "support/headless_app.hpp"
#include "support/temp_dir.hpp"

namespace vm {
namespace {

namespace fs = std::filesystem;
using test::mode_of;

TEST(PrivateFolders, NewFoldersArePrivateAndOnlyTheOwnOnesAreMended) {
  test::TempDir dir;
  const fs::path chosen = dir / "chosen";  // a folder the player picked
  const fs::path own = dir / "own";        // the launcher's own
  for (const auto& d : {chosen, own / "instances" / "pack"}) {
    fs::create_directories(d);
    // Set explicitly, because the mode that create_directories gives depends on the umask of the
    // test run.
    ASSERT_EQ(::chmod(d.c_str(), 0755), 0);
  }
  // The loop changed only the last folder of each path; the two above "pack" need the wide mode as
  // well, or their mending would prove nothing.
  ASSERT_EQ(::chmod((own / "instances").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
  const unsigned above = mode_of(dir.path());

  ASSERT_FALSE(create_private_folders(chosen / "instances" / "pack" / "mods", own));
  EXPECT_EQ(mode_of(chosen), 0755u);
  for (const auto& made : {chosen / "instances", chosen / "instances" / "pack", chosen / "instances" / "pack" / "mods"})
    EXPECT_EQ(mode_of(made), 0700u) << made;

  // All but "mods" exist with 0755 here, so this covers mending three folders and creating one in
  // a single call.
  ASSERT_FALSE(create_private_folders(own / "instances" / "pack" / "mods", own));
  for (const auto& d : {own, own / "instances", own / "instances" / "pack", own / "instances" / "pack" / "mods"})
    EXPECT_EQ(mode_of(d), 0700u) << d;
  EXPECT_EQ(mode_of(dir.path()), above) << "above the own folder nothing changes";

  // Without an own folder nothing existing is touched.
  ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
  ASSERT_FALSE(create_private_folders(own / "java"));
  EXPECT_EQ(mode_of(own), 0755u);
  EXPECT_EQ(mode_of(own / "java"), 0700u);
}

TEST(PrivateFolders, LinksAreFollowedButNothingIsChangedThroughThemAndFilesAreNoFolders) {
  test::TempDir dir;
  fs::create_directories(dir / "elsewhere");
  ASSERT_EQ(::chmod((dir / "elsewhere").c_str(), 0755), 0);
  fs::create_directories(dir / "own");
  fs::create_directory_symlink(dir / "elsewhere", dir / "own" / "linked");
  // The link lies inside the own folder but its target does not: the target keeps 0755, while the
  // folder newly made behind it is still private.
  ASSERT_FALSE(create_private_folders(dir / "own" / "linked" / "inside", dir / "own"));
  EXPECT_EQ(mode_of(dir / "elsewhere"), 0755u);
  EXPECT_EQ(mode_of(dir / "elsewhere" / "inside"), 0700u);

  // An existing folder behind a link (a shared disk linked in) keeps its
  // mode, however deep the link lies.
  fs::create_directories(dir / "elsewhere" / "pack" / "mods");
  for (const auto& d : {dir / "elsewhere" / "pack", dir / "elsewhere" / "pack" / "mods"})
    ASSERT_EQ(::chmod(d.c_str(), 0775), 0);
  ASSERT_FALSE(create_private_folders(dir / "own" / "linked" / "pack" / "mods" / "new", dir / "own"));
  EXPECT_EQ(mode_of(dir / "elsewhere" / "pack"), 0775u);
  EXPECT_EQ(mode_of(dir / "elsewhere" / "pack" / "mods"), 0775u);
  EXPECT_EQ(mode_of(dir / "elsewhere" / "pack" / "mods" / "new"), 0700u);

  // The own folder itself reached through a link: nothing below it changes.
  fs::create_directory_symlink(dir / "elsewhere", dir / "own-link");
  for (const auto& d : {dir / "elsewhere" / "pack", dir / "elsewhere" / "pack" / "mods"})
    ASSERT_EQ(::chmod(d.c_str(), 0775), 0);
  // Everything on this path exists already, so the call has nothing to create and must succeed
  // without changing a mode.
  ASSERT_FALSE(create_private_folders(dir / "own-link" / "pack" / "mods", dir / "own-link"));
  EXPECT_EQ(mode_of(dir / "elsewhere"), 0755u);
  EXPECT_EQ(mode_of(dir / "elsewhere" / "pack"), 0775u);
  EXPECT_EQ(mode_of(dir / "elsewhere" / "pack" / "mods"), 0775u);

  // A regular file in the middle of the path must give an error instead of being replaced or
  // skipped.
  dir.write("own/file", "x");
  auto ec = create_private_folders(dir / "own" / "file" / "sub", dir / "own");
  EXPECT_EQ(ec, std::errc::not_a_directory);
}

TEST(PrivateFolders, TheApplicationDataFolderIsTheOwnOne) {
  test::HeadlessApp app;
  fs::create_directories(app.data_dir());
  ASSERT_EQ(::chmod(app.data_dir().c_str(), 0755), 0);
  // No own folder is passed; it comes from the application handle. The data folder is mended from
  // 0755, and the two below it are created.
  ASSERT_FALSE(create_app_folders(app.handle(), app.data_dir() / "instances" / "pack"));
  EXPECT_EQ(mode_of(app.data_dir()), 0700u);
  EXPECT_EQ(mode_of(app.data_dir() / "instances" / "pack"), 0700u);
}

}  // namespace
}  // namespace vm
