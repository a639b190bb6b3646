// The whole road in install folders with odd names, against the fake service
// and the real Java of the demo pack: each folder either works end to end
// (sign in, sync, Java download, launch, the game given its folders byte for
// byte) or is refused by name at save_settings, the sync and the launch, and
// then nothing starts and the service grants nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/settings_commands.hpp"
#include "devservice/java_routes.hpp"
#include "devservice/launch_demo_pack.hpp"
#include "game/game_process.hpp"
#include "game/java_download.hpp"
#include "java_fixture.hpp"
#include "launch_fixture.hpp"
#include "service/player_session.hpp"

namespace vm::game {
namespace {

namespace fs = std::filesystem;

const std::string kSeparatorReason = R"(Java cannot run from a folder whose path holds ":")";
const std::string kNotTextReason = "its name is not UTF-8 text, so Java cannot be given its path";

std::string refusal(const std::string& shown, const std::string& why) {
  return "Install folder refused: " + shown + " (" + why + ")";
}

bool has_line(const std::vector<Json>& logs, const std::string& line) {
  return std::any_of(logs.begin(), logs.end(), [&](const Json& l) { return l["line"] == line; });
}

class LaunchInstallFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_utf8_locale();
    auto spec = devservice::demo_pack_spec();
    ASSERT_TRUE(spec) << spec.error();
    // With the natives folder as the library path, which packs give: Java
    // reads it as a list, as it does the class path.
    spec->jvm_args = R"(["-Xmx{ram}", "-Djava.library.path={natives_dir}", "-Dvornmarch.demo.natives={natives_dir}"])";
    env.service().state<devservice::PacksState>().put_pack(*spec);
    auto major = devservice::demo_java_major();
    ASSERT_TRUE(major.has_value()) << "this build made no demo Java runtime";
    java_major = *major;
  }

  // The data folder (and with it the settings file) somewhere else: the
  // store has not been opened yet.
  void use_data_folder(const fs::path& folder) {
    fs::create_directories(folder);
    env.app().app_data_dir = [folder]() -> Result<fs::path> { return folder; };
  }

  void sign_in_sync_and_install_java() {
    auto ready = env.sign_in_sync_and_install_java(java_major);
    ASSERT_TRUE(ready) << ready.error();
  }

  // The game runs from `install`, and is told its folders byte for byte.
  void expect_game_runs_in(const fs::path& install) {
    const fs::path instance = install / "instances" / devservice::kDemoPackId;
    ASSERT_EQ(env.instance(devservice::kDemoPackId), instance);
    env.events().clear();
    auto started = env.launch(devservice::kDemoPackId, env.deps(), 2048);
    ASSERT_TRUE(started) << started.error();
    const std::vector<std::string> expected = {
        "authlib-injector (demo): authentication server " + env.env().base(devservice::Side::Primary) + "/yggdrasil",
        "demo-game: arg[7]=" + instance.string(),
        "demo-game: arg[9]=" + (instance / "assets").string(),
        "demo-game: vornmarch.demo.natives=" + (instance / "natives").string(),
        "demo-game: running until stopped",
    };
    // Until the game says it runs, or has ended.
    ASSERT_TRUE(env.events().wait_for([&](const std::vector<test::RecordedEvent>& events) {
      return std::any_of(events.begin(), events.end(), [](const test::RecordedEvent& e) {
        return (e.name == "game:log" && e.payload["line"] == "demo-game: running until stopped") ||
               (e.name == "launch:status" && e.payload["status"] != "starting" && e.payload["status"] != "running");
      });
    }));
    ASSERT_THAT(env.statuses(), ::testing::ElementsAre("starting", "running"))
        << dump_compact(env.events().payloads("game:log"));
    const auto logs = env.events().payloads("game:log");
    for (const auto& line : expected) EXPECT_TRUE(has_line(logs, line)) << line << "\n" << dump_compact(logs);
    ASSERT_NO_FATAL_FAILURE(env.stop_game());
  }

  // Refused by name, before the service grants anything or a process starts.
  void expect_launch_refused(const std::string& text) {
    auto pack = env.sync(devservice::kDemoPackId);
    ASSERT_FALSE(pack);
    EXPECT_EQ(pack.error(), text);
    auto started = env.launch(devservice::kDemoPackId, env.deps(true));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), text);
    EXPECT_TRUE(env.statuses().empty());
    EXPECT_FALSE(game_process_pid().has_value());
    EXPECT_FALSE(service::running_pack_id().has_value());
    EXPECT_TRUE(env.launches().game_tokens().empty());
    EXPECT_TRUE(env.launches().launch_proofs().empty());
  }

  Json stored_install_dir() { return env.env().settings()->get("install_dir").value_or(Json(nullptr)); }

  test::LaunchEnv env;
  test::TempDir root;
  std::uint8_t java_major = 0;
};

const std::vector<std::string> kFolders = {R"(Ігри "Ворн" 'тест' back\slash $HOME #1)", "Ігри=Ворн a=b"};

// A Cyrillic home and folders with quotes, a backslash, "$HOME", "#", spaces
// and "=" (where Java splits its agent option): chosen in the settings, or
// the data folder itself.
TEST_F(LaunchInstallFoldersTest, OddButUsableFoldersWorkEndToEnd) {
  const fs::path home = root / "home" / "Олена Коваль";
  use_data_folder(home / ".local" / "share" / "vornmarch");
  sign_in_sync_and_install_java();
  ASSERT_NO_FATAL_FAILURE(expect_game_runs_in(home / ".local" / "share" / "vornmarch"));

  for (const auto& name : kFolders) {
    SCOPED_TRACE(name);
    const fs::path install = home / name;
    auto saved = app::save_settings(env.app(), 2048, " " + install.string() + " ");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(stored_install_dir(), Json(install.string()));
    sign_in_sync_and_install_java();
    ASSERT_NO_FATAL_FAILURE(expect_game_runs_in(install));
  }
  // Each folder got its own tree, and only it.
  for (const auto& name : kFolders)
    EXPECT_TRUE(fs::exists(home / name / "instances" / devservice::kDemoPackId / devservice::kDemoAgentJarPath)) << name;
}

// ":" in the chosen folder: refused when chosen; a folder that gained it
// later (renamed, or stored by an older launcher) is refused by the sync and
// the launch, though the pack and Java are in place.
TEST_F(LaunchInstallFoldersTest, FolderWithTheSeparatorIsRefusedByName) {
  use_data_folder(root / "data");
  const fs::path plain = root / "Ігри Ворн";
  const fs::path colon = root / "Ігри: Ворн";
  ASSERT_TRUE(app::save_settings(env.app(), 2048, plain.string()));

  auto saved = app::save_settings(env.app(), 4096, colon.string());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), refusal(colon.string(), kSeparatorReason));
  EXPECT_EQ(stored_install_dir(), Json(plain.string()));
  EXPECT_EQ(env.env().settings()->get("ram_mb"), Json(2048));

  sign_in_sync_and_install_java();
  fs::rename(plain, colon);
  env.env().settings()->set("install_dir", colon.string());
  ASSERT_NO_FATAL_FAILURE(expect_launch_refused(refusal(colon.string(), kSeparatorReason)));
}

// The data folder as the install folder, in a home whose name holds ":".
TEST_F(LaunchInstallFoldersTest, DataFolderWithTheSeparatorIsRefusedByName) {
  const fs::path data = root / "home" / "a:b" / ".local" / "share" / "vornmarch";
  use_data_folder(data);
  auto user = service::auth_login(env.app(), "player", "player-pass", std::nullopt);
  ASSERT_TRUE(user) << user.error();
  ASSERT_NO_FATAL_FAILURE(expect_launch_refused(refusal(data.string(), kSeparatorReason)));
}

// A home named in another code page: the settings view shows its name with
// U+FFFD, and applying that text would name another folder; the sync and the
// launch, which have the real bytes, refuse it by name as well.
TEST_F(LaunchInstallFoldersTest, FolderWhoseNameIsNotTextIsRefusedByName) {
  const std::string cp1251 = "\xC8\xE3\xF0\xEE\xEA";  // "Игрок"
  const fs::path data = root / "home" / cp1251 / ".local" / "share" / "vornmarch";
  use_data_folder(data);
  const std::string shown = app::get_default_install_dir(env.app());
  EXPECT_EQ(shown, (root / "home").string() + "/\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD/.local/share/vornmarch");

  auto saved = app::save_settings(env.app(), 4096, shown);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), refusal(shown, kNotTextReason));
  EXPECT_EQ(stored_install_dir(), Json(nullptr));

  auto user = service::auth_login(env.app(), "player", "player-pass", std::nullopt);
  ASSERT_TRUE(user) << user.error();
  ASSERT_NO_FATAL_FAILURE(expect_launch_refused(refusal(shown, kNotTextReason)));
  // Nothing was written under a folder of the mangled name.
  EXPECT_FALSE(fs::exists(fs::path(shown)));
  EXPECT_FALSE(fs::exists(data / "instances"));
}

}  // namespace
}  // namespace vm::game
