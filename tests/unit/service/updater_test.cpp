/*
 * Checks the updater's version, download address and install state against a headless app whose
 * system layer is a scripted fake. The fixture puts the fake and a two-address Api into the app
 * handle. Tests then change the active route, the refusal flag, the executable path or the folders
 * on disk, and read back the returned state or the addresses the fake recorded. Files and links
 * are really created, because the install state depends on what exists on disk.
 */
#include "service/updater.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/system.hpp"
#include "support/headless_app.hpp"

namespace vm::service {
namespace {

namespace fs = std::filesystem;

class FakeSystem : public platform::System {
 public:
  std::uint64_t total_memory_bytes() override { return 0; }
  Status open_uri(std::string_view uri) override {
    // Recorded before the refusal is looked at, so a refused attempt shows up in opened too.
    opened.emplace_back(uri);
    if (refuse) return fail_text("no browser");
    return {};
  }
  std::optional<fs::path> current_exe() override { return exe; }

  // Empty stands for a system that cannot name its own executable.
  std::optional<fs::path> exe;
  bool refuse = false;
  std::vector<std::string> opened;
};

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() : api_({"http://primary.test/api/v1", "http://mirror.test/api/v1"}, routes_) {
    app().system = &system_;
    app().api = &api_;
  }
  AppHandle& app() { return headless_.handle(); }
  fs::path data() const { return headless_.data_dir(); }
  // The directory helper takes a name relative to its root, so p is expected to lie beneath
  // headless_.dir().
  fs::path make_file(const fs::path& p) {
    fs::create_directories(p.parent_path());
    headless_.dir().write(fs::relative(p, headless_.dir().path()).string(), "exe");
    return p;
  }

  test::HeadlessApp headless_;
  FakeSystem system_;
  // Must stay declared before api_, whose constructor takes it: members are built in declaration
  // order.
  RouteState routes_;
  Api api_;
};

TEST_F(UpdaterTest, VersionAndDownloadAddressFollowTheActiveBase) {
  EXPECT_EQ(get_launcher_version(), "0.5.4");
  EXPECT_EQ(build_official_download_url(api_), "http://primary.test/api/v1/launcher/download?os=linux&arch=x64");
  // Index 1 is the second base address, the mirror. The same Api object then yields the new
  // address, so nothing may cache the first one.
  routes_.set(1);
  EXPECT_EQ(build_official_download_url(api_), "http://mirror.test/api/v1/launcher/download?os=linux&arch=x64");
  ASSERT_TRUE(open_launcher_download(app()));
  EXPECT_EQ(system_.opened, (std::vector<std::string>{"http://mirror.test/api/v1/launcher/download?os=linux&arch=x64"}));
  EXPECT_EQ(get_launcher_install_state(app()).official_download_url,
            "http://mirror.test/api/v1/launcher/download?os=linux&arch=x64");
}

TEST_F(UpdaterTest, OpenFailure) {
  system_.refuse = true;
  EXPECT_EQ(open_launcher_download(app()).error(), "Windows could not open the official download URL");
  // A missing system answers with the same text as a refusing one; the fake's own "no browser" is
  // not passed on.
  app().system = nullptr;
  EXPECT_EQ(open_launcher_download(app()).error(), "Windows could not open the official download URL");
}

TEST_F(UpdaterTest, InstallStateLocations) {
  fs::create_directories(launcher_update_dir(data()));
  struct Case {
    fs::path exe;
    bool from_update_dir;
  };
  // Any depth beneath versions counts, but versions-old merely shares a text prefix and
  // launcher-updates/vornmarch sits a level too high. The last path is never created, and a
  // missing executable does not count.
  const Case cases[] = {
      {make_file(data() / "launcher-updates/versions/0.6.0/vornmarch"), true},
      {make_file(data() / "launcher-updates/versions/vornmarch"), true},
      {make_file(data() / "launcher-updates/versions-old/vornmarch"), false},
      {make_file(data() / "launcher-updates/vornmarch"), false},
      {make_file(headless_.dir() / "elsewhere/vornmarch"), false},
      {data() / "launcher-updates/versions/missing/vornmarch", false},
  };
  for (const auto& c : cases) {
    system_.exe = c.exe;
    auto state = get_launcher_install_state(app());
    EXPECT_EQ(state.running_from_update_dir, c.from_update_dir) << c.exe;
    EXPECT_EQ(state.current_path, c.exe.string());
    EXPECT_EQ(state.current_version, "0.5.4");
  }
}

TEST_F(UpdaterTest, InstallStateThroughALinkCounts) {
  auto real = make_file(data() / "launcher-updates/versions/1.0.0/vornmarch");
  fs::create_directory_symlink(data() / "launcher-updates/versions/1.0.0", headless_.dir() / "link");
  // As text this path lies outside the update folder; it counts only once the link is resolved to
  // versions/1.0.0.
  system_.exe = headless_.dir() / "link/vornmarch";
  EXPECT_TRUE(get_launcher_install_state(app()).running_from_update_dir);
  system_.exe = headless_.dir() / "link/./vornmarch";
  EXPECT_TRUE(get_launcher_install_state(app()).running_from_update_dir);
  (void)real;
}

TEST_F(UpdaterTest, InstallStateWithoutFolders) {
  system_.exe = make_file(headless_.dir() / "bin/vornmarch");
  EXPECT_FALSE(get_launcher_install_state(app()).running_from_update_dir) << "no update folder";

  system_.exe.reset();
  auto state = get_launcher_install_state(app());
  EXPECT_EQ(state.current_path, "");
  EXPECT_FALSE(state.running_from_update_dir);

  fs::create_directories(launcher_update_dir(data()));
  system_.exe = make_file(data() / "launcher-updates/versions/a/vornmarch");
  // The executable is in the right place, so the false answer comes from the failed data folder
  // lookup alone.
  app().app_data_dir = []() -> Result<fs::path> { return fail_text("unknown"); };
  EXPECT_FALSE(get_launcher_install_state(app()).running_from_update_dir);
}

// Whole components are compared: "/a/bc/d" starts with the text "/a/b" but is not below it. A path
// counts as below itself.
TEST(PathLiesBelow, ComponentWise) {
  EXPECT_TRUE(path_lies_below("/a/b/c", "/a/b"));
  EXPECT_TRUE(path_lies_below("/a/b", "/a/b"));
  EXPECT_FALSE(path_lies_below("/a/bc/d", "/a/b"));
  EXPECT_FALSE(path_lies_below("/a", "/a/b"));
  EXPECT_FALSE(path_lies_below("/x/b/c", "/a/b"));
}

TEST(UpdateRecords, WriteInDeclarationOrder) {
  EXPECT_EQ(dump_record(UpdateInfo{true, "0.6.0", 12}), R"({"available":true,"version":"0.6.0","size":12})");
  EXPECT_EQ(dump_record(LauncherInstallState{"0.5.4", "/x", false, "u"}),
            R"({"current_version":"0.5.4","current_path":"/x","running_from_update_dir":false,"official_download_url":"u"})");
}

}  // namespace
}  // namespace vm::service
