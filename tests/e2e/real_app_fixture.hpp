#pragma once
// The fixture of the real-app tests over the demo game: a display of the
// test's own (openbox on it, or a compositor, when asked), the fake service
// on the build's two bases with the demo pack and one player, the real
// launcher driven through WebKitWebDriver, and the demo game it starts. All
// of it ends with the case, the game too (it runs in a session of its own).
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devservice/auth_state.hpp"
#include "devservice/dev_service.hpp"
#include "e2e/launcher_session.hpp"
#include "e2e/page_actions.hpp"
#include "e2e/x11_windows.hpp"
#include "support/compositor.hpp"
#include "support/private_display.hpp"

namespace vm::e2e {

// The page's own texts (Ukrainian, the language the tests choose).
inline constexpr const char* kUkrainian = "Українська";
inline constexpr const char* kSettingsView = "Налаштування";
inline constexpr const char* kRecord = "Записати комбінацію";
inline constexpr const char* kApplyHotkey = "Застосувати";
inline constexpr const char* kHotkeySaved = "Збережено!";
inline constexpr const char* kRecording = "Натисніть комбінацію клавіш...";

// Script bodies for PageActions: a button of the settings view whose whole
// text is `text` (an enabled one unless `any`); the hotkey the settings view
// shows is `text`.
std::string settings_button(const std::string& text, bool any = false);
std::string shown_hotkey_is(const std::string& text);

// A confirmed player of the "user" role without a one-time code.
devservice::Account player_account(const std::string& username, const std::string& password, const std::string& id,
                                   const std::string& uuid, const std::string& email);

struct RealAppOptions {
  test::PrivateDisplay::Manager manager = test::PrivateDisplay::Manager::Bare;
  std::string screen = "1280x800x24";
  bool compositor = false;  // xcompmgr on the display
  devservice::Account player;
  // The launcher's HOME, kept by the test for a restart with the same
  // settings; empty: a fresh one of the session's own.
  std::filesystem::path home;
  bool composited = false;    // see LauncherSession
  bool reattachable = false;  // see LauncherSession
  // The start of the names of the screenshots kept in test-artifacts/.
  std::string artifact_prefix;
};

class RealAppTest : public ::testing::Test {
 protected:
  // The display, the service with the player, then the launcher.
  void start(RealAppOptions options);
  // Ends the launcher (if one runs) and starts it again with the same options.
  void start_launcher();
  void TearDown() override;

  WebDriverClient& driver() { return session_->driver(); }
  // Made on first use, and again after a reattach (it sets the script
  // time-out of the driver's session).
  PageActions& page();
  // A new WebDriver session with the same launcher (see LauncherSession).
  void reattach();
  pid_t launcher_pid() const { return session_->launcher_pid(); }

  // One command over the page's channel; a refusal is a failure. Answers its value.
  Json invoke(const std::string& command, Json args = Json::object());
  // Signs the player in through the command, or through the sign-in form
  // after choosing the Ukrainian texts.
  void sign_in();
  void sign_in_through_page();

  // The game's output lines are gathered in the page from now on; false when
  // the page could not listen.
  bool collect_game_log();
  std::vector<std::string> game_log();

  // Starts the demo game through the commands (the player signed in) and
  // waits until its window is viewable: the window, none when the game or
  // its window did not come.
  std::optional<XWindowFacts> start_game(XDisplay& x);
  pid_t game_pid() const { return game_pid_; }
  int game_pidfd() const { return game_fd_; }  // -1 without a game
  // The game started another way, ended with the case.
  void keep_game(pid_t game);

  // Keys pressed with xdotool ("shift+Tab").
  void keys(const std::string& combination);
  // The overlay's hotkey (a keysym with X modifier bits, and as xdotool
  // names it; Shift+Tab unless told), pressed once the launcher holds it.
  void press_hotkey(unsigned long keysym, unsigned int modifiers, const std::string& combination);
  void press_hotkey();

  // The screen (or the page, once its motions have settled) kept as
  // test-artifacts/<artifact_prefix><name>.png.
  void screenshot(const std::string& name);
  void page_screenshot(const std::string& name);

  // Moves the driver to the browsing context whose page runs under the
  // "overlay" label (false, and left where it was, when it lists none), and
  // back to the launcher's view.
  bool switch_to_overlay_view();
  void switch_to_main_view();
  // Runs `act` with the driver on the overlay's view, then puts it back on
  // the launcher's view; false when the driver lists no overlay view.
  bool in_overlay_view(const std::function<void(WebDriverClient&)>& act);

  RealAppOptions options_;
  std::unique_ptr<test::PrivateDisplay> display_;
  std::unique_ptr<test::Compositor> compositor_;
  devservice::DevService service_;
  std::unique_ptr<LauncherSession> session_;

 private:
  std::filesystem::path artifact(const std::string& name) const;

  std::unique_ptr<PageActions> actions_;
  std::string main_view_;
  pid_t game_pid_ = 0;
  int game_fd_ = -1;
};

}  // namespace vm::e2e
