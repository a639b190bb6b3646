// What the launcher writes in its data folder is its user's alone after the
// whole road (sign-in, pack download, Java install, launch), and what an
// earlier version left readable to others is mended by the next write.
#include <gtest/gtest.h>

#include "core/commands.hpp"
#include "devservice/launch_demo_pack.hpp"
#include "game/game_commands.hpp"
#include "game/java_download.hpp"
#include "game/java_manifest.hpp"
#include "java_fixture.hpp"
#include "launch_fixture.hpp"
#include "service/player_session.hpp"
#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"

namespace vm::game {
namespace {

namespace fs = std::filesystem;

bool saw_status(const std::vector<test::RecordedEvent>& events, const char* status) {
  for (const auto& e : events)
    if (e.name == "launch:status" && e.payload["status"] == status) return true;
  return false;
}

TEST(LaunchFileModes, EverythingWrittenIsTheUsersAlone) {
  test::use_utf8_locale();
  test::LaunchEnv env;
  ASSERT_TRUE(devservice::put_demo_pack(env.service()));
  auto major = devservice::demo_java_major();
  ASSERT_TRUE(major.has_value()) << "this build made no demo Java runtime";

  // Left by an earlier version: readable by everyone.
  const fs::path data = env.env().headless().data_dir();
  const fs::path instance = env.instance(devservice::kDemoPackId);
  fs::create_directories(instance);
  for (const auto& d : {data, data / "instances", instance}) ASSERT_EQ(::chmod(d.c_str(), 0755), 0);
  env.env().headless().dir().write("data/settings.json", "{}");
  ASSERT_EQ(::chmod((data / "settings.json").c_str(), 0644), 0);

  auto ready = env.sign_in_sync_and_install_java(*major);
  ASSERT_TRUE(ready) << ready.error();
  auto started = env.launch(devservice::kDemoPackId, env.deps());
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(env.events().wait_for([](const auto& events) { return saw_status(events, "running"); }));

  CallContext ctx{env.app(), "main"};
  ASSERT_TRUE(kill_game(ctx, Args{}));
  ASSERT_TRUE(env.events().wait_for([](const auto& events) { return saw_status(events, "stopped"); }));

  EXPECT_EQ(test::mode_of(data / "settings.json"), 0600u);
  EXPECT_EQ(test::mode_of(java_executable_path(env.app(), *major)), 0700u);
  EXPECT_EQ(test::open_to_others(data), std::vector<std::string>{});
}

// The instances folder linked to a shared disk: the pack lands there and no
// folder behind the link has its mode changed.
TEST(LaunchFileModes, FoldersBehindALinkKeepTheirModes) {
  test::use_utf8_locale();
  test::LaunchEnv env;
  ASSERT_TRUE(devservice::put_demo_pack(env.service()));
  test::TempDir shared;
  const fs::path pack = shared / "instances" / devservice::kDemoPackId;
  fs::create_directories(pack / "mods");
  for (const auto& d : {shared / "instances", pack, pack / "mods"}) ASSERT_EQ(::chmod(d.c_str(), 0775), 0);
  const fs::path data = env.env().headless().data_dir();
  fs::create_directories(data);
  fs::create_directory_symlink(shared / "instances", data / "instances");

  ASSERT_TRUE(service::auth_login(env.app(), "player", "player-pass", std::nullopt));
  auto synced = env.sync(devservice::kDemoPackId);
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_TRUE(fs::is_regular_file(pack / devservice::kDemoGameJarPath));
  for (const auto& d : {shared / "instances", pack, pack / "mods"}) EXPECT_EQ(test::mode_of(d), 0775u) << d;
  EXPECT_EQ(test::mode_of(data), 0700u);
}

}  // namespace
}  // namespace vm::game
