// The overlay hotkey set in the settings view of the real launcher: recorded
// with real key presses (xdotool), applied, then over the windowed demo game
// the new hotkey opens and closes the overlay while Shift+Tab is free again;
// after a restart with the same home the new hotkey still holds. Who holds a
// key grab is asked of the X server itself: a grab another client holds
// refuses ours with BadAccess.
#include <chrono>
#include <filesystem>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/real_app_fixture.hpp"
#include "e2e/window_waits.hpp"
#include "support/temp_dir.hpp"

// Last: their None macro would eat names of the headers above.
#include <X11/X.h>
#include <X11/keysym.h>

namespace vm::e2e {
namespace {

namespace fs = std::filesystem;

class SettingsHotkeyTest : public RealAppTest {
 protected:
  void SetUp() override {
    fs::create_directories(home_.path() / "home");
    RealAppOptions options;
    options.screen = "1600x1000x24";
    options.player = player_account("hotkey-tester", "hotkey-pass", "u-4001", "7c2a3d4e-5f60-4b7c-9d8e-0f1a2b3c4d5e",
                                    "hotkey@vornmarch.test");
    options.home = home_.path() / "home";
    options.artifact_prefix = "e2e-settings-hotkey-";
    start(std::move(options));
    if (!HasFatalFailure()) wait_page_loaded();
  }

  // A restart with the same home.
  void restart_launcher() {
    start_launcher();
    if (!HasFatalFailure()) wait_page_loaded();
  }
  void wait_page_loaded() { page().wait_until("the page to load", "return document.readyState === 'complete';"); }

  void open_settings() {
    page().press("the settings view's sidebar entry",
                 fmt::format("return document.querySelector(\"nav button[aria-label='{}']\");", kSettingsView));
    page().wait_until("the settings view", "return document.querySelector('[data-testid=\"settings-view\"]');");
  }

  test::TempDir home_;
};

TEST_F(SettingsHotkeyTest, ANewHotkeyRecordedWithRealKeysTogglesTheOverlayAndHoldsAfterARestart) {
  XDisplay x;
  const unsigned int ctrl_shift = ControlMask | ShiftMask;

  // Sign in through the page: the language first, then the sign-in form.
  sign_in_through_page();
  open_settings();
  page().wait_until("the current hotkey", shown_hotkey_is("Shift + Tab"));

  // Recorded from real key presses into the focused window.
  const pid_t launcher = launcher_pid();
  auto main_window = x.find(launcher, kMainTitle);
  ASSERT_TRUE(main_window);
  EXPECT_TRUE(x.focus(main_window->id)) << "the main window does not take the focus";
  page().press("the record button", settings_button(kRecord));
  page().wait_until("recording", shown_hotkey_is(kRecording));
  keys("ctrl+shift+o");
  page().wait_until("the recorded hotkey", shown_hotkey_is("Ctrl + Shift + O"));
  page().press("the hotkey's apply button", settings_button(kApplyHotkey));
  page().wait_until("the hotkey saved", settings_button(kHotkeySaved, true));
  page_screenshot("1-applied");
  EXPECT_EQ(invoke("get_overlay_hotkey"), "Ctrl+Shift+O");
  // Held only over a game.
  EXPECT_FALSE(x.key_grabbed_elsewhere(XK_o, ctrl_shift)) << "Ctrl+Shift+O is held without a game";

  // Over the running demo game the new hotkey opens and closes the overlay,
  // and Shift+Tab is not held.
  auto game_window = start_game(x);
  ASSERT_TRUE(game_window);
  EXPECT_TRUE(x.focus(game_window->id)) << "the game does not take the focus";
  press_hotkey(XK_o, ctrl_shift, "ctrl+shift+o");
  const auto overlay = [&] { return x.find(launcher, kOverlayTitle); };
  wait_for("the overlay over the game", overlay, [](const auto& f) { return f && f->viewable; });
  EXPECT_FALSE(x.key_grabbed_elsewhere(XK_Tab, ShiftMask)) << "Shift+Tab is still held";
  keys("ctrl+shift+o");
  wait_for("the overlay to close", overlay, [](const auto& f) { return f && !f->viewable; });
  invoke("kill_game");
  wait_for("the overlay windows to go with the game", overlay, [](const auto& f) { return !f.has_value(); });

  // A restart with the same home registers the stored hotkey and shows it.
  restart_launcher();
  open_settings();
  page().wait_until("the stored hotkey", shown_hotkey_is("Ctrl + Shift + O"));
  driver().execute("document.querySelector('[data-testid=\"settings-hotkey\"]').scrollIntoView({block: 'center'});");
  page_screenshot("2-after-restart");
  sign_in();
  game_window = start_game(x);
  ASSERT_TRUE(game_window);
  EXPECT_TRUE(x.focus(game_window->id)) << "the game does not take the focus";
  EXPECT_TRUE(x.wait_key_grabbed_elsewhere(XK_o, ctrl_shift)) << "the restarted launcher does not hold Ctrl+Shift+O";
  EXPECT_FALSE(x.key_grabbed_elsewhere(XK_Tab, ShiftMask));
  invoke("kill_game");
}

}  // namespace
}  // namespace vm::e2e
