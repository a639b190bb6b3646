// The overlay hotkey set in the settings view of the real launcher: recorded
// with real key presses (xdotool), applied, then over the windowed demo game
// the new hotkey opens and closes the overlay while Shift+Tab is free again;
// after a restart with the same home the new hotkey still holds. Who holds a
// key grab is asked of the X server itself: a grab another client holds
// refuses ours with BadAccess.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "devservice/auth_state.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/launch_demo_pack.hpp"
#include "e2e/launcher_session.hpp"
#include "e2e/page_actions.hpp"
#include "e2e/window_waits.hpp"
#include "e2e/x11_windows.hpp"
#include "support/private_display.hpp"
#include "support/temp_dir.hpp"

// Last: their None macro would eat names of the headers above.
#include <X11/X.h>
#include <X11/keysym.h>

namespace vm::e2e {
namespace {

namespace fs = std::filesystem;
using devservice::DevService;
using test::PrivateDisplay;
using test::run_tool;

constexpr const char* kUsername = "hotkey-tester";
constexpr const char* kPassword = "hotkey-pass";

// The page's own texts (Ukrainian).
constexpr const char* kUkrainian = "Українська";
constexpr const char* kSettingsView = "Налаштування";
constexpr const char* kRecord = "Записати комбінацію";
constexpr const char* kApplyHotkey = "Застосувати";
constexpr const char* kHotkeySaved = "Збережено!";
constexpr const char* kRecording = "Натисніть комбінацію клавіш...";

// A button of the settings view whose whole text is `text` (an enabled one
// unless `any`).
std::string settings_button(const std::string& text, bool any = false) {
  return fmt::format(R"JS(
    return Array.from(document.querySelectorAll('[data-testid="settings-view"] button'))
      .find((b) => b.textContent.trim() === {} && ({} || !b.disabled)) ?? null;)JS",
                     Json(text).dump(), any);
}

std::string shown_hotkey_is(const std::string& text) {
  return fmt::format(R"JS(return document.querySelector('[data-testid="settings-hotkey"]')?.textContent === {};)JS",
                     Json(text).dump());
}

class SettingsHotkeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = std::make_unique<PrivateDisplay>(PrivateDisplay::Manager::Bare, "1600x1000x24");
    ASSERT_TRUE(devservice::put_demo_pack(service_));
    service_.auth().add_account(devservice::Account{kUsername, kPassword, std::nullopt, "u-4001",
                                                    "7c2a3d4e-5f60-4b7c-9d8e-0f1a2b3c4d5e", "hotkey@vornmarch.test",
                                                    true, "user", false, std::nullopt});
    auto started = service_.start(47801, 47802);
    ASSERT_TRUE(started) << started.error();
    fs::create_directories(home_.path() / "home");
    start_launcher();
  }
  void TearDown() override {
    if (HasFailure() && session_) std::cerr << "--- driver and launcher output ---\n" << session_->log() << "\n";
    actions_.reset();
    session_.reset();
    if (game_fd_ >= 0) {
      syscall(SYS_pidfd_send_signal, game_fd_, SIGKILL, nullptr, 0);
      close(game_fd_);
    }
    service_.stop();
    display_.reset();
  }

  void start_launcher() {
    actions_.reset();
    session_.reset();
    session_ = std::make_unique<LauncherSession>(std::function<void(const fs::path&)>{}, home_.path() / "home");
    ASSERT_GT(session_->launcher_pid(), 0) << session_->log();
    session_->driver().set_script_timeout(std::chrono::seconds(180));
    actions_ = std::make_unique<PageActions>(session_->driver());
    page().wait_until("the page to load", "return document.readyState === 'complete';");
  }

  Json invoke(const std::string& command, Json args = Json::object()) {
    Json answer = invoke_over_channel(session_->driver(), command, std::move(args));
    EXPECT_TRUE(answer.value("ok", false)) << command << ": " << answer.dump();
    return answer.value("value", Json());
  }
  void keys(const std::string& combination) { ASSERT_TRUE(run_tool({"xdotool", "key", combination})); }
  void open_settings() {
    page().press("the settings view's sidebar entry",
                 fmt::format("return document.querySelector(\"nav button[aria-label='{}']\");", kSettingsView));
    page().wait_until("the settings view", "return document.querySelector('[data-testid=\"settings-view\"]');");
  }
  void screenshot(const std::string& name) {
    page().keep_screenshot(fs::path(VM_TEST_ARTIFACTS_DIR) / ("e2e-settings-hotkey-" + name + ".png"));
  }
  PageActions& page() { return *actions_; }

  std::unique_ptr<PrivateDisplay> display_;
  DevService service_;
  test::TempDir home_;
  std::unique_ptr<LauncherSession> session_;
  std::unique_ptr<PageActions> actions_;
  int game_fd_ = -1;
};

TEST_F(SettingsHotkeyTest, ANewHotkeyRecordedWithRealKeysTogglesTheOverlayAndHoldsAfterARestart) {
  XDisplay x;
  const unsigned int ctrl_shift = ControlMask | ShiftMask;
  ASSERT_TRUE(eventually([&] { return x.key_grabbed_elsewhere(XK_Tab, ShiftMask); }))
      << "the launcher starts with Shift+Tab";

  // Sign in through the page: the language first, then the sign-in form.
  page().press("the Ukrainian language choice", element_with_text("button", kUkrainian));
  page().type("the user name field", "return document.querySelector('#username');", kUsername);
  page().type("the password field", "return document.querySelector('#password');", kPassword);
  page().press("the sign-in button", "return document.querySelector('button[type=submit]');");
  open_settings();
  page().wait_until("the current hotkey", shown_hotkey_is("Shift + Tab"));

  // Recorded from real key presses into the focused window.
  const pid_t launcher = session_->launcher_pid();
  auto main_window = x.find(launcher, kMainTitle);
  ASSERT_TRUE(main_window);
  EXPECT_TRUE(x.focus(main_window->id)) << "the main window does not take the focus";
  page().press("the record button", settings_button(kRecord));
  page().wait_until("recording", shown_hotkey_is(kRecording));
  keys("ctrl+shift+o");
  page().wait_until("the recorded hotkey", shown_hotkey_is("Ctrl + Shift + O"));
  page().press("the hotkey's apply button", settings_button(kApplyHotkey));
  page().wait_until("the hotkey saved", settings_button(kHotkeySaved, true));
  screenshot("1-applied");
  EXPECT_EQ(invoke("get_overlay_hotkey"), "Ctrl+Shift+O");
  EXPECT_TRUE(x.key_grabbed_elsewhere(XK_o, ctrl_shift));
  EXPECT_FALSE(x.key_grabbed_elsewhere(XK_Tab, ShiftMask)) << "Shift+Tab is still held";

  // Over the running demo game the new hotkey opens and closes the overlay.
  invoke("download_java", {{"version", 17}});
  invoke("download_pack", {{"packId", devservice::kDemoPackId}});
  invoke("launch_game", {{"packId", devservice::kDemoPackId}, {"ramMb", 1024}});
  const pid_t game = java_child_of(launcher);
  ASSERT_GT(game, 0);
  game_fd_ = static_cast<int>(syscall(SYS_pidfd_open, game, 0));
  auto game_window =
      wait_for("the game's window", [&] { return x.find(game, kGameTitle); }, [](const auto& f) { return f && f->viewable; });
  ASSERT_TRUE(game_window && game_window->viewable);
  EXPECT_TRUE(x.focus(game_window->id)) << "the game does not take the focus";
  keys("ctrl+shift+o");
  const auto overlay = [&] { return x.find(launcher, kOverlayTitle); };
  wait_for("the overlay over the game", overlay, [](const auto& f) { return f && f->viewable; });
  keys("ctrl+shift+o");
  wait_for("the overlay to close", overlay, [](const auto& f) { return f && !f->viewable; });
  invoke("kill_game");
  wait_for("the overlay windows to go with the game", overlay, [](const auto& f) { return !f.has_value(); });

  // A restart with the same home registers the stored hotkey and shows it.
  start_launcher();
  ASSERT_TRUE(eventually([&] { return x.key_grabbed_elsewhere(XK_o, ctrl_shift); }))
      << "the restarted launcher does not hold Ctrl+Shift+O";
  EXPECT_FALSE(x.key_grabbed_elsewhere(XK_Tab, ShiftMask));
  open_settings();
  page().wait_until("the stored hotkey", shown_hotkey_is("Ctrl + Shift + O"));
  session_->driver().execute("document.querySelector('[data-testid=\"settings-hotkey\"]').scrollIntoView({block: 'center'});");
  screenshot("2-after-restart");
}

}  // namespace
}  // namespace vm::e2e
