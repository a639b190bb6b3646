// The in-game overlay in the real launcher: the windowed demo game launched
// against the fake service, real key presses and clicks from xdotool, and
// what the X server says about the windows. Each test has a display of its
// own, once without a window manager and once under openbox. Screenshots of
// the screen are kept in test-artifacts/.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devservice/auth_state.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/launch_demo_pack.hpp"
#include "e2e/launcher_session.hpp"
#include "e2e/window_waits.hpp"
#include "e2e/x11_windows.hpp"
#include "support/private_display.hpp"

namespace vm::e2e {
namespace {

namespace fs = std::filesystem;
using devservice::DevService;
using test::PrivateDisplay;
using test::run_tool;

constexpr const char* kUsername = "overlay-tester";
constexpr const char* kPassword = "overlay-pass";

// The game's output lines, gathered in the page from the first call on.
constexpr const char* kCollectLogScript = R"JS(
  const done = arguments[arguments.length - 1];
  window.__gameLog = [];
  window.__VORN__.listen("game:log", (p) => window.__gameLog.push(p.line)).then(() => done(true));
)JS";

// The badge rule for a client area (the size and margin of the smaller side).
XWindowFacts badge_for(const XWindowFacts& game) {
  const double side = std::min(game.width, game.height);
  const int size = static_cast<int>(std::round(std::clamp(0.052 * side, 34.0, 54.0)));
  const int margin = static_cast<int>(std::round(std::clamp(0.018 * side, 8.0, 18.0)));
  XWindowFacts badge;
  badge.x = game.x + game.width - margin - size;
  badge.y = game.y + margin;
  badge.width = badge.height = size;
  badge.viewable = true;
  return badge;
}

bool same_place(const std::optional<XWindowFacts>& a, const XWindowFacts& b) {
  return a && a->viewable && a->x == b.x && a->y == b.y && a->width == b.width && a->height == b.height;
}

class OverlayTest : public ::testing::TestWithParam<PrivateDisplay::Manager> {
 protected:
  void SetUp() override {
    display_ = std::make_unique<PrivateDisplay>(GetParam(), "1920x1080x24");
    ASSERT_TRUE(devservice::put_demo_pack(service_));
    service_.auth().add_account(devservice::Account{kUsername, kPassword, std::nullopt, "u-3001",
                                                    "6b1f2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "overlay@vornmarch.test",
                                                    true, "user", false, std::nullopt});
    auto started = service_.start(47801, 47802);
    ASSERT_TRUE(started) << started.error();
    session_ = std::make_unique<LauncherSession>();
    ASSERT_GT(session_->launcher_pid(), 0) << session_->log();
    session_->driver().set_script_timeout(std::chrono::seconds(180));
  }
  void TearDown() override {
    if (HasFailure() && session_) std::cerr << "--- driver and launcher output ---\n" << session_->log() << "\n";
    session_.reset();
    if (game_fd_ >= 0) {
      syscall(SYS_pidfd_send_signal, game_fd_, SIGKILL, nullptr, 0);
      close(game_fd_);
    }
    service_.stop();
    display_.reset();
  }

  Json invoke(const std::string& command, Json args = Json::object()) {
    Json answer = invoke_over_channel(session_->driver(), command, std::move(args));
    EXPECT_TRUE(answer.value("ok", false)) << command << ": " << answer.dump();
    return answer.value("value", Json());
  }
  std::vector<std::string> game_log() {
    return session_->driver().execute("return window.__gameLog || [];").get<std::vector<std::string>>();
  }
  void screenshot(const std::string& name) {
    const char* wm = GetParam() == PrivateDisplay::Manager::Bare ? "bare" : "openbox";
    const fs::path file = fs::path(VM_TEST_ARTIFACTS_DIR) / fmt::format("e2e-overlay-{}-{}.png", wm, name);
    fs::create_directories(file.parent_path());
    EXPECT_TRUE(run_tool({"import", "-window", "root", file.string()})) << file;
  }
  void press_hotkey() { ASSERT_TRUE(run_tool({"xdotool", "key", "shift+Tab"})); }

  std::unique_ptr<PrivateDisplay> display_;
  DevService service_;
  std::unique_ptr<LauncherSession> session_;
  int game_fd_ = -1;
};

TEST_P(OverlayTest, FollowsTheGameUnderTheHotkeyAndLetsClicksThroughTheBadge) {
  XDisplay x;
  const pid_t launcher = session_->launcher_pid();
  Json login = invoke("auth_login", {{"username", kUsername}, {"password", kPassword}});
  ASSERT_TRUE(session_->driver().execute_async(kCollectLogScript).get<bool>());
  invoke("download_java", {{"version", 17}});
  invoke("download_pack", {{"packId", devservice::kDemoPackId}});
  invoke("launch_game", {{"packId", devservice::kDemoPackId}, {"ramMb", 1024}});
  const pid_t game = java_child_of(launcher);
  ASSERT_GT(game, 0);
  game_fd_ = static_cast<int>(syscall(SYS_pidfd_open, game, 0));

  auto game_window = wait_for("the game's window", [&] { return x.find(game, kGameTitle); },
                              [](const auto& f) { return f && f->viewable; });
  ASSERT_TRUE(game_window && game_window->viewable);
  // (The overlay windows are created hidden; the X server sees them only
  // once they are first shown.)
  std::optional<XWindowFacts> overlay;

  // The game in front: the hotkey lays the overlay over its client area.
  x.request_focus(game_window->id);
  EXPECT_TRUE(eventually([&] { return x.focused() == game_window->id; })) << "the game to have the focus";
  // A manager may still be putting its frame around the game: its place is read again.
  auto badge = wait_for("the badge in the game's corner", [&] { return x.find(launcher, kIndicatorTitle); },
                        [&](const auto& f) {
                          if (auto now = x.find(game, kGameTitle)) game_window = now;
                          return same_place(f, badge_for(*game_window));
                        });
  ASSERT_TRUE(same_place(badge, badge_for(*game_window)));
  EXPECT_EQ(x.input_shape_rectangles(badge->id), 0) << "the badge takes the pointer";
  screenshot("1-badge");

  // A click on the badge reaches the game.
  const int click_x = badge->x + badge->width / 2, click_y = badge->y + badge->height / 2;
  ASSERT_TRUE(run_tool({"xdotool", "mousemove", std::to_string(click_x), std::to_string(click_y), "click", "1"}));
  // (Java counts from the frame's outer corner, which a manager's frame moves.)
  EXPECT_TRUE(eventually([&] {
    auto log = game_log();
    return std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind("demo-game: click at ", 0) == 0; });
  })) << "the click in the game's output";

  press_hotkey();
  overlay = wait_for("the overlay over the game", [&] { return x.find(launcher, kOverlayTitle); },
                     [&](const auto& f) { return same_place(f, *game_window); });
  ASSERT_TRUE(same_place(overlay, *game_window));
  EXPECT_TRUE(eventually([&] { return x.focused() == overlay->id; })) << "the overlay to have the focus";
  EXPECT_EQ(x.focused(), overlay->id);
  wait_for("the badge to go", [&] { return x.find(launcher, kIndicatorTitle); },
           [](const auto& f) { return f && !f->viewable; });
  screenshot("2-overlay");

  press_hotkey();
  wait_for("the overlay to close", [&] { return x.find(launcher, kOverlayTitle); },
           [](const auto& f) { return f && !f->viewable; });
  // The focus goes back to the game by itself.
  EXPECT_TRUE(eventually([&] { return x.focused() == game_window->id; })) << "the game to have the focus again";

  // Open again, then the player goes elsewhere and comes back.
  press_hotkey();
  wait_for("the overlay again", [&] { return x.find(launcher, kOverlayTitle); },
           [](const auto& f) { return f && f->viewable; });
  auto main_window = x.find(launcher, kMainTitle);
  ASSERT_TRUE(main_window);
  x.request_focus(main_window->id);
  wait_for("the overlay to hide while the game is behind", [&] { return x.find(launcher, kOverlayTitle); },
           [](const auto& f) { return f && !f->viewable; });
  x.request_focus(game_window->id);
  wait_for("the overlay to come back with the game", [&] { return x.find(launcher, kOverlayTitle); },
           [&](const auto& f) { return same_place(f, *game_window); });
  press_hotkey();
  wait_for("the overlay to close", [&] { return x.find(launcher, kOverlayTitle); },
           [](const auto& f) { return f && !f->viewable; });

  // The game moves: the badge follows, and the overlay opens where it is now.
  ASSERT_TRUE(run_tool({"xdotool", "windowmove", std::to_string(game_window->id), "400", "300"}));
  auto moved = wait_for("the game to move", [&] { return x.find(game, kGameTitle); },
                        [&](const auto& f) { return f && f->x != game_window->x; });
  ASSERT_TRUE(moved);
  x.request_focus(moved->id);
  wait_for("the badge to follow", [&] { return x.find(launcher, kIndicatorTitle); },
           [&](const auto& f) { return same_place(f, badge_for(*moved)); });
  press_hotkey();
  wait_for("the overlay over the moved game", [&] { return x.find(launcher, kOverlayTitle); },
           [&](const auto& f) { return same_place(f, *moved); });
  screenshot("3-moved");

  // The game ends: both windows are destroyed.
  invoke("kill_game");
  wait_for("both windows to be destroyed",
           [&] {
             auto o = x.find(launcher, kOverlayTitle);
             return o ? o : x.find(launcher, kIndicatorTitle);
           },
           [](const auto& f) { return !f.has_value(); });
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, OverlayTest,
                         ::testing::Values(PrivateDisplay::Manager::Bare, PrivateDisplay::Manager::Openbox),
                         [](const ::testing::TestParamInfo<PrivateDisplay::Manager>& param) {
                           return param.param == PrivateDisplay::Manager::Bare ? "NoManager" : "Openbox";
                         });

}  // namespace
}  // namespace vm::e2e
