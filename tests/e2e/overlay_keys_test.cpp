// The overlay's keys in the real launcher over the windowed demo game, with
// real key presses from xdotool, once without a window manager and once under
// openbox: Shift+Tab is the hotkey over the game alone and reaches every other
// program; after the hotkey closed the overlay and opened it again, the first
// Escape reaches the page and closes it; and a keypad hotkey recorded in the
// settings view is stored and grabbed as that key, not as the main-row key of
// the same digit. Who holds a key grab is asked of the X server itself.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/real_app_fixture.hpp"
#include "e2e/window_waits.hpp"

// Last: their None macro would eat names of the headers above.
#include <X11/X.h>
#include <X11/keysym.h>

extern char** environ;

namespace vm::e2e {
namespace {

using test::PrivateDisplay;

// Another program's window beside the game, in a process of its own: the
// keys it gets are its output lines ("key Tab shift"). Ends with the object.
class OtherProgram {
 public:
  explicit OtherProgram(const std::string& title) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args{VM_X_TEST_WINDOW, title, "40", "40", "300", "200"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) throw std::runtime_error("the other program could not be started");
    if (!eventually([&] { return !lines().empty(); }) || lines().front().rfind("window ", 0) != 0) {
      throw std::runtime_error("the other program's window did not come up");
    }
    id_ = std::stoul(lines().front().substr(7));
  }
  ~OtherProgram() {
    close(stdin_);
    waitpid(pid_, nullptr, 0);
    close(stdout_);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  unsigned long id() const { return id_; }
  // Its output lines so far.
  const std::vector<std::string>& lines() {
    pollfd p{stdout_, POLLIN, 0};
    char buf[256];
    while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
      const ssize_t n = read(stdout_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
          lines_.push_back(std::move(partial_));
          partial_.clear();
        } else {
          partial_ += buf[i];
        }
      }
    }
    return lines_;
  }
  long count(const std::string& line) {
    const auto& all = lines();
    return std::count(all.begin(), all.end(), line);
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  unsigned long id_ = 0;
  std::vector<std::string> lines_;
  std::string partial_;
};

class OverlayKeysTest : public RealAppTest, public ::testing::WithParamInterface<PrivateDisplay::Manager> {
 protected:
  void SetUp() override {
    RealAppOptions options;
    options.manager = GetParam();
    options.screen = "1600x1000x24";
    options.player = player_account("keys-tester", "keys-pass", "u-5001", "8d3b4e5f-6071-4c8d-8e9f-1a2b3c4d5e6f",
                                    "keys@vornmarch.test");
    options.artifact_prefix =
        fmt::format("e2e-overlay-keys-{}-", GetParam() == PrivateDisplay::Manager::Bare ? "bare" : "openbox");
    start(std::move(options));
  }

  bool game_logged(const std::string& line) {
    auto log = game_log();
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  // The demo game started through the commands, its window shown and focused,
  // once the overlay's page has started: a key pressed into the overlay
  // before then finds none of the page's listeners, and a player sees nothing
  // of the overlay to answer before it is drawn.
  XWindowFacts start_game_in_front(XDisplay& x) {
    auto window = start_game(x);
    if (!window) return {};
    EXPECT_TRUE(eventually([&] {
      bool started = false;
      in_overlay_view([&](WebDriverClient& d) {
        started = d.execute("return document.querySelector('[data-testid=overlay-root]') !== null;") == Json(true);
      });
      return started;
    })) << "the overlay's page never started";
    EXPECT_TRUE(x.focus(window->id)) << "the game does not take the focus";
    return *window;
  }

  std::optional<XWindowFacts> overlay(XDisplay& x) { return x.find(launcher_pid(), kOverlayTitle); }
  // Shown and holding the keyboard focus: a key pressed now goes to its page.
  // (The focus is asked for again where the toggle's own request was
  // refused: whether it is granted is not what these tests are about.)
  void wait_open(XDisplay& x, const std::string& what) {
    auto shown = wait_for(what, [&] { return overlay(x); }, [](const auto& f) { return f && f->viewable; });
    ASSERT_TRUE(shown && shown->viewable);
    ASSERT_TRUE(x.focus(shown->id)) << what << ": the overlay cannot take the focus";
  }
  void wait_closed(XDisplay& x, const std::string& what) {
    wait_for(what, [&] { return overlay(x); }, [](const auto& f) { return f && !f->viewable; });
  }
  // The hotkey opens the overlay only over the game in front: once the
  // overlay is gone, the focus goes back to the game (from the manager, or
  // without one from the launcher), which takes a moment.
  void wait_game_in_front(XDisplay& x, const XWindowFacts& game) {
    ASSERT_TRUE(eventually([&] { return x.focused() == game.id; })) << "the game does not get the focus back";
  }
  // The game takes keys once its toolkit has caught up with the focus
  // (without a manager that comes a moment after the X focus).
  void wait_game_takes_keys() {
    ASSERT_TRUE(eventually([&] {
      if (game_logged("demo-game: key X")) return true;
      keys("x");
      return false;
    })) << "the game takes no keys; its output: " << Json(game_log()).dump();
  }

};

// The launcher holds Shift+Tab only while the game or the overlay is in
// front: without a game and with another program in front during one, the
// keys reach that program, and in the launcher's own sign-in form they move
// the focus backwards; over the game they open and close the overlay.
TEST_P(OverlayKeysTest, ShiftTabIsTheHotkeyOverTheGameAloneAndReachesEveryOtherProgram) {
  XDisplay x;
  const pid_t launcher = launcher_pid();
  OtherProgram other("another program");
  constexpr const char* kShiftTab = "key Tab shift";

  // Once the page has loaded, the launcher's start-up (the hotkey's
  // registration with it) is over.
  PageActions& page = this->page();
  page.wait_until("the page to load", "return document.readyState === 'complete';");
  ASSERT_TRUE(x.focus(other.id())) << "the other program does not take the focus";
  keys("shift+Tab");
  ASSERT_TRUE(eventually([&] { return other.count(kShiftTab) == 1; }))
      << "Shift+Tab did not reach another program without a game; it got: " << Json(other.lines()).dump();

  // The launcher's own form: from the password back to the user name.
  page.press("the Ukrainian language choice", element_with_text("button", kUkrainian));
  page.wait_until("the sign-in form", "return document.querySelector('#password');");
  auto main_window = x.find(launcher, kMainTitle);
  ASSERT_TRUE(main_window);
  ASSERT_TRUE(x.focus(main_window->id)) << "the main window does not take the focus";
  driver().execute("document.querySelector('#password').focus();");
  keys("shift+Tab");
  page.wait_until("Shift+Tab to move the focus back to the user name",
                  "return document.activeElement && document.activeElement.id === 'username';");

  sign_in();
  XWindowFacts game = start_game_in_front(x);
  ASSERT_NE(game.id, 0u);
  press_hotkey();
  wait_open(x, "the overlay opened by the hotkey");
  press_hotkey();
  wait_closed(x, "the overlay closed by the hotkey");
  // The focus comes back to the game once the overlay is gone; a late
  // return would take it from the other program given it below.
  wait_game_in_front(x, game);

  // Another program in front during the game: the keys are its own again.
  ASSERT_TRUE(x.focus(other.id())) << "the other program does not take the focus during the game";
  ASSERT_TRUE(eventually([&] { return !x.key_grabbed_elsewhere(XK_Tab, ShiftMask); }))
      << "the launcher still holds Shift+Tab with another program in front";
  keys("shift+Tab");
  ASSERT_TRUE(eventually([&] { return other.count(kShiftTab) == 2; }))
      << "Shift+Tab did not reach another program in front during the game; it got: " << Json(other.lines()).dump();
  EXPECT_FALSE(x.find_viewable(launcher, kOverlayTitle)) << "Shift+Tab in another program opened the overlay";

  // Back to the game: the hotkey again.
  ASSERT_TRUE(x.focus(game.id)) << "the game does not take the focus back";
  press_hotkey();
  wait_open(x, "the overlay opened by the hotkey after the other program");
  press_hotkey();
  wait_closed(x, "the overlay closed by the hotkey after the other program");
  EXPECT_EQ(other.count(kShiftTab), 2) << "the other program got the hotkey meant for the game";
  invoke("kill_game");
}

// The hotkey's modifier goes to the open overlay's page before the grabbed
// key closes it; the page hands that press back after the window is hidden.
// However often that happens, the next opening's first key reaches the page.
TEST_P(OverlayKeysTest, AfterAHotkeyCloseAndReopenTheFirstEscapeClosesTheOverlay) {
  XDisplay x;
  sign_in();
  XWindowFacts game = start_game_in_front(x);
  ASSERT_NE(game.id, 0u);

  press_hotkey();
  wait_open(x, "the overlay opened by the hotkey");
  constexpr int kCycles = 6;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    SCOPED_TRACE(fmt::format("cycle {}", cycle));
    press_hotkey();
    wait_closed(x, "the overlay closed by the hotkey");
    wait_game_in_front(x, game);
    press_hotkey();
    wait_open(x, "the overlay opened again by the hotkey");
    if (cycle == 1) screenshot("reopened");
    // One press, and the overlay closes: a lost press would leave it open.
    keys("Escape");
    wait_closed(x, "the overlay closed by the first Escape");
    if (HasFatalFailure() || HasFailure()) {
      // Whether the page took the press (it hides its content at once) or never had it.
      in_overlay_view([](WebDriverClient& d) {
        ADD_FAILURE() << "the overlay page's content shown: "
                      << d.execute("const r = document.querySelector('[data-testid=overlay-root]');"
                                   "return r ? r.dataset.visible : 'no root';")
                             .dump()
                      << ", focused: " << d.execute("return document.hasFocus();").dump();
      });
      return;
    }
    wait_game_in_front(x, game);
    press_hotkey();
    wait_open(x, "the overlay opened for the next cycle");
  }
  invoke("kill_game");
}

// Recorded from the keypad's 1 in the settings view, the hotkey is
// "Ctrl+Numpad1": the keypad key opens and closes the overlay whether Num
// Lock is on or off, and Ctrl with the main row's 1 goes on to the game.
TEST_P(OverlayKeysTest, AKeypadHotkeyIsRecordedStoredAndGrabbedAsThatKey) {
  XDisplay x;
  const pid_t launcher = launcher_pid();
  PageActions& page = this->page();
  page.wait_until("the page to load", "return document.readyState === 'complete';");
  sign_in_through_page();
  page.press("the settings view's sidebar entry",
             fmt::format("return document.querySelector(\"nav button[aria-label='{}']\");", kSettingsView));
  page.wait_until("the settings view", "return document.querySelector('[data-testid=\"settings-view\"]');");
  page.wait_until("the current hotkey", shown_hotkey_is("Shift + Tab"));

  auto main_window = x.find(launcher, kMainTitle);
  ASSERT_TRUE(main_window);
  EXPECT_TRUE(x.focus(main_window->id)) << "the main window does not take the focus";
  page.press("the record button", settings_button(kRecord));
  page.wait_until("recording", shown_hotkey_is(kRecording));
  // Num Lock off: the key types End, and is still the keypad's 1.
  keys("ctrl+KP_End");
  page.wait_until("the recorded hotkey", shown_hotkey_is("Ctrl + Numpad1"));
  page.press("the hotkey's apply button", settings_button(kApplyHotkey));
  page.wait_until("the hotkey saved", settings_button(kHotkeySaved, true));
  driver().execute("document.querySelector('[data-testid=\"settings-hotkey\"]').scrollIntoView({block: 'center'});");
  page_screenshot("keypad-hotkey");
  EXPECT_EQ(invoke("get_overlay_hotkey"), "Ctrl+Numpad1");

  ASSERT_TRUE(collect_game_log());
  XWindowFacts game = start_game_in_front(x);
  ASSERT_NE(game.id, 0u);
  wait_game_takes_keys();
  EXPECT_TRUE(x.wait_key_grabbed_elsewhere(XK_KP_1, ControlMask)) << "the keypad's 1 is not grabbed";
  EXPECT_FALSE(x.key_grabbed_elsewhere(XK_1, ControlMask)) << "the main row's 1 is grabbed";
  EXPECT_FALSE(x.key_grabbed_elsewhere(XK_Tab, ShiftMask)) << "Shift+Tab is still held";
  // The main row's 1 reaches the game, and the overlay stays closed.
  keys("ctrl+1");
  ASSERT_TRUE(eventually([&] { return game_logged("demo-game: key 1 ctrl"); }))
      << "Ctrl+1 did not reach the game; its output: " << Json(game_log()).dump();
  EXPECT_FALSE(x.find_viewable(launcher, kOverlayTitle)) << "Ctrl+1 opened the overlay";

  // The keypad's 1 with Num Lock off, then on.
  keys("ctrl+KP_End");
  wait_open(x, "the overlay opened by Ctrl and the keypad's 1, Num Lock off");
  // For the screenshot: the page has drawn its cyan frame over the game.
  (void)eventually([&] {
    auto shown = x.find_viewable(launcher, kOverlayTitle);
    if (!shown) return false;
    auto pixels = x.grab_rgb(*shown);
    for (std::size_t at = 0; at + 2 < pixels.size(); at += 3) {
      if (pixels[at] < 0x60 && pixels[at + 1] > 0x90 && pixels[at + 2] > 0x90) return true;
    }
    return false;
  });
  screenshot("keypad-hotkey-open");
  keys("Num_Lock");
  keys("ctrl+KP_1");
  wait_closed(x, "the overlay closed by Ctrl and the keypad's 1, Num Lock on");
  invoke("kill_game");
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, OverlayKeysTest,
                         ::testing::Values(PrivateDisplay::Manager::Bare, PrivateDisplay::Manager::Openbox),
                         [](const ::testing::TestParamInfo<PrivateDisplay::Manager>& param) {
                           return param.param == PrivateDisplay::Manager::Bare ? "NoManager" : "Openbox";
                         });

}  // namespace
}  // namespace vm::e2e
