/*
 * Checks how text from a manifest, a setting or a pack id becomes a path on disk, and which texts
 * are refused with what message. The manifest tests work on plain strings; the install folder
 * tests share a fixture that stores a setting and then resolves it through an AppHandle whose data
 * folder lies in a temporary folder. Refusals are compared by their full text, so a change of
 * wording breaks these tests too.
 */
#include "packs/install_layout.hpp"

#include <gtest/gtest.h>

#include "core/settings_store.hpp"
#include "support/packs_test_helpers.hpp"
#include "support/temp_dir.hpp"

namespace vm::packs {
namespace {

using Kind = int;
// The two refusals differ only in the message they lead to: kAbsolute expects the "Absolute"
// prefix, kUnsafe the "Unsafe" one.
constexpr Kind kOk = 0, kUnsafe = 1, kAbsolute = 2;

TEST(ManifestPath, TextRules) {
  struct Case {
    std::string path;
    Kind kind;
  };
  // Both separators count, so "a\..\x" is refused like "a/../x" would be. A drive letter is
  // absolute only with a separator after it: "C:\x" is absolute, "C:x" merely unsafe, and "a/C:b"
  // passes because the colon is not in the first component. The text with a zero byte is given its
  // length, 11, or it would end at "mods/a".
  const std::vector<Case> cases = {
      {"mods/x.jar", kOk},
      {"assets/objects/ab/abcdef", kOk},
      {"config/a b.txt", kOk},
      {"config\\a.txt", kOk},
      {"a/C:b", kOk},
      {"..a/b..", kOk},
      {"", kUnsafe},
      {"a//b", kUnsafe},
      {"mods//a.jar", kUnsafe},
      {"a\\\\b", kUnsafe},
      {"a/./b", kUnsafe},
      {"mods/./a.jar", kUnsafe},
      {"a/.", kUnsafe},
      {"mods/", kUnsafe},
      {"mods\\", kUnsafe},
      {std::string("mods/a\0.jar", 11), kUnsafe},
      {"../x", kUnsafe},
      {"..", kUnsafe},
      {"a/../../x", kUnsafe},
      {"a\\..\\x", kUnsafe},
      {"./x", kUnsafe},
      {"/x", kUnsafe},
      {"\\x", kUnsafe},
      {"C:x", kUnsafe},
      {"C:", kUnsafe},
      {"\\\\server", kUnsafe},
      {"C:\\x", kAbsolute},
      {"C:/x", kAbsolute},
      {"z:\\", kAbsolute},
      {"\\\\server\\share\\x", kAbsolute},
      {"//server/share", kAbsolute},
      {"\\\\?\\C:\\x", kAbsolute},
      {"\\\\.\\COM1", kAbsolute},
      // The launcher's own files at the top of the instance folder.
      {".manifest_hash", kUnsafe},
      {".manifest_cache.json", kUnsafe},
      {".manifest_hash.tmp", kUnsafe},
      {".manifest_cache.json.tmp", kUnsafe},
      {".jvm_args", kUnsafe},
      {".vnargs-123-456.tmp", kUnsafe},
      {"config/.manifest_hash", kOk},
      {".manifest_hash.bak", kOk},
      {".vnargs-.txt", kOk},
  };
  for (const auto& c : cases) {
    auto r = check_manifest_path(c.path);
    if (c.kind == kOk) {
      EXPECT_TRUE(r.ok()) << c.path << ": " << r.error();
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.path;
    std::string prefix = c.kind == kAbsolute ? "Absolute manifest path blocked: " : "Unsafe manifest path blocked: ";
    // The refused path is repeated byte for byte, backslashes and zero bytes included.
    EXPECT_EQ(r.error(), prefix + c.path);
  }
}

// Every control character, alone or inside a name, in any component: a line
// feed could turn two signed lines into one listed path.
TEST(ManifestPath, ControlCharactersAreUnsafe) {
  // 0x00 to 0x1f are 32 characters, and 0x7f makes 33.
  std::vector<char> controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  controls.push_back(static_cast<char>(0x7f));
  ASSERT_EQ(controls.size(), 33u);
  for (char c : controls) {
    const std::string ch(1, c);
    // The last text imitates the fingerprint's path:hash:size:flag lines: with a line feed as the
    // control character, it reads as a finished line for config/x.cfg followed by the start of one
    // for libraries/l/lib.jar.
    for (const std::string& path : {ch, "mods/a" + ch + ".jar", ch + "mods/a.jar", "mods/a.jar" + ch,
                                    "config/x.cfg:aa:6:0" + ch + "libraries/l/lib.jar"}) {
      auto r = check_manifest_path(path);
      ASSERT_FALSE(r.ok()) << "control " << static_cast<int>(c);
      EXPECT_EQ(r.error(), "Unsafe manifest path blocked: " + path) << static_cast<int>(c);
      EXPECT_FALSE(resolve_manifest_path("/base", path).ok()) << static_cast<int>(c);
    }
  }
  // The printable neighbours stay plain names.
  for (const char* path : {"mods/a b.jar", "mods/a~.jar", "mods/\xc2\x80.jar", "mods/\xe2\x80\xa8.jar"})
    EXPECT_TRUE(check_manifest_path(path).ok()) << path;
}

TEST(ManifestPath, ResolveJoinsComponentsOfEitherSeparator) {
  auto a = resolve_manifest_path("/base", "mods/sub\\x.jar");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, std::filesystem::path("/base/mods/sub/x.jar"));
  // The same text as joining the components one by one, whatever the base.
  for (const char* base : {"/base/", "/", "rel", ""}) {
    auto joined = resolve_manifest_path(base, "mods/x.jar");
    ASSERT_TRUE(joined.ok()) << base;
    // Compares the native text because path equality goes by components and would not notice a
    // doubled slash, as in "/base//mods/x.jar".
    EXPECT_EQ(joined->native(), (std::filesystem::path(base) / "mods" / "x.jar").native()) << base;
  }
  auto refused = resolve_manifest_path("/base", "../x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Unsafe manifest path blocked: ../x");
}

TEST(ManifestPath, TempDownloadPath) {
  // The suffix is added after the existing extension instead of replacing it, so a.jar and a.zip
  // in one folder get different temporary names.
  EXPECT_EQ(temp_download_path("/i/mods/a.jar"), std::filesystem::path("/i/mods/a.jar.part"));
  EXPECT_EQ(temp_download_path("/i/README"), std::filesystem::path("/i/README.part"));
  EXPECT_EQ(temp_download_path("/i/x.tar.gz"), std::filesystem::path("/i/x.tar.gz.part"));
}

TEST(ManifestPath, ManagedAndAssetPaths) {
  // The match is case-sensitive and needs the forward slash: "mods" alone and "mods\a.jar" are not
  // managed. The authlib-injector.jar entries count outside the managed folders, even with other
  // text in front of the name.
  const std::vector<std::pair<std::string, bool>> managed = {
      {"mods/a.jar", true},
      {"mods", false},
      {"Mods/a.jar", false},
      {"libraries/x", true},
      {"natives/y.so", true},
      {"config/authlib-injector.jar", true},
      {"myauthlib-injector.jar", true},
      {"mods\\a.jar", false},
      {"config/a.jar", false},
  };
  for (const auto& [path, want] : managed) EXPECT_EQ(is_managed_pack_path(path), want) << path;
  // The prefix with its slash is enough, even with nothing after it; without the slash it is not.
  EXPECT_TRUE(is_asset_object_path("assets/objects/"));
  EXPECT_TRUE(is_asset_object_path("assets/objects/ab/cd"));
  EXPECT_FALSE(is_asset_object_path("assets/objects"));
  EXPECT_FALSE(is_asset_object_path("assets/objectsX/a"));
  EXPECT_FALSE(is_asset_object_path("Assets/objects/a"));
}

// The data folder comes from a callback, which a test can replace to simulate another one. That
// callback reads dir, so dir is declared before app and outlives it.
class InstallDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.app_data_dir = [this]() -> Result<std::filesystem::path> { return dir.path() / "data"; };
    std::filesystem::create_directories(dir.path() / "data");
  }
  // Takes any JSON value, so that a test can also store one of the wrong type.
  void store_install_dir(const Json& value) {
    auto store = open_settings_store(app);
    ASSERT_TRUE(store.ok());
    (*store)->set("install_dir", value);
  }
  vm::test::TempDir dir;
  AppHandle app;
};

TEST_F(InstallDirTest, FallsBackToAppDataUnlessNonEmptyString) {
  EXPECT_EQ(resolve_install_dir(app), dir.path() / "data");
  store_install_dir("");
  EXPECT_EQ(resolve_install_dir(app), dir.path() / "data");
  // A number is treated like a missing setting, not as an error.
  store_install_dir(5);
  EXPECT_EQ(resolve_install_dir(app), dir.path() / "data");
  // A single space is not empty and is not trimmed: it names a folder below the current one.
  store_install_dir(" ");
  EXPECT_EQ(resolve_install_dir(app), std::filesystem::current_path() / " ");
  store_install_dir("/games/vm");
  EXPECT_EQ(instances_dir(app), std::filesystem::path("/games/vm/instances"));
}

// A failing data folder callback does not fail the lookup; with no stored folder either, the
// current folder is the last resort.
TEST_F(InstallDirTest, UnknownAppDataGivesCurrentFolder) {
  AppHandle bare;
  bare.app_data_dir = []() -> Result<std::filesystem::path> { return fail_text("no folder"); };
  EXPECT_EQ(resolve_install_dir(bare), std::filesystem::current_path());
}

// Made absolute once, when read: the game starts in its instance folder, where
// a relative folder would name another place.
TEST_F(InstallDirTest, RelativeFoldersAreMadeAbsoluteOnce) {
  const auto cwd = std::filesystem::current_path();
  // Dots are resolved and a trailing slash is dropped: "games/../vm/" becomes vm below the current
  // folder. The slash matters here, since "vm/" and "vm" are unequal as paths.
  const std::pair<const char*, std::filesystem::path> cases[] = {
      {".", cwd}, {"./", cwd}, {"games", cwd / "games"}, {"games/../vm/", cwd / "vm"}, {"/abs/vm", "/abs/vm"}};
  for (const auto& [text, expected] : cases) {
    store_install_dir(text);
    EXPECT_EQ(resolve_install_dir(app), expected) << text;
    EXPECT_TRUE(instances_dir(app).is_absolute()) << text;
  }
}

// Nothing is written to or started from a folder the game cannot use: the
// stored folder or, without one, the data folder, each named as it is.
TEST_F(InstallDirTest, InstanceFolderOnlyInAFolderJavaCanUse) {
  // Spaces, quotes, "=", "$", "#", a backslash and non-ASCII letters are all accepted in one name;
  // the colon further down is what gets refused.
  const std::filesystem::path odd = dir.path() / "Ігри=Ворн \"x\" 'y' back\\slash $HOME #1";
  store_install_dir(odd.string());
  auto usable = instance_dir(app, "pack-1");
  ASSERT_TRUE(usable.ok()) << usable.error();
  EXPECT_EQ(*usable, odd / "instances" / "pack-1");

  const std::string separator = R"( (Java cannot run from a folder whose path holds ":"))";
  const std::string not_text = " (its name is not UTF-8 text, so Java cannot be given its path)";
  const std::string colon = (dir.path() / "Ігри: Ворн").string();
  store_install_dir(colon);
  auto folder = usable_install_dir(app);
  auto instance = instance_dir(app, "pack-1");
  ASSERT_FALSE(folder.ok());
  ASSERT_FALSE(instance.ok());
  EXPECT_EQ(folder.error(), "Install folder refused: " + colon + separator);
  // instance_dir passes on the refusal of the install folder unchanged, so both calls report the
  // same text.
  EXPECT_EQ(instance.error(), folder.error());

  // A data folder whose name is not UTF-8 (a home named in another code page).
  store_install_dir("");
  // None of these four bytes forms valid UTF-8 with its neighbour, so the message shows four
  // replacement characters, one for each byte.
  const std::filesystem::path cp1251 = dir.path() / "\xC8\xE3\xF0\xFB";
  app.app_data_dir = [&]() -> Result<std::filesystem::path> { return cp1251; };
  auto refused = instance_dir(app, "pack-1");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Install folder refused: " + dir.path().string() + "/\uFFFD\uFFFD\uFFFD\uFFFD" + not_text);
}

TEST_F(InstallDirTest, PackIdMustBeOnePlainComponent) {
  auto ok = instance_dir(app, "pack-1");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, dir.path() / "data" / "instances" / "pack-1");
  // An id becomes a single folder name below "instances", so separators, dot names and colons are
  // refused. The length 3 keeps the zero byte in the last id; without it the text would be "a", a
  // plain component.
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "../x", "a/b", "a\\b", "C:x", "x:..", "pack:1", std::string("a\0b", 3)}) {
    auto r = instance_dir(app, bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "Invalid pack id: " + bad);
  }
}

}  // namespace
}  // namespace vm::packs
