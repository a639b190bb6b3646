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
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "devservice/auth_state.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/launch_demo_pack.hpp"
#include "e2e/launcher_session.hpp"
#include "e2e/page_actions.hpp"
#include "support/private_display.hpp"
#include "support/temp_dir.hpp"

// Last: their None and Status macros would eat names of the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace vm::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devservice::DevService;
using test::PrivateDisplay;
using test::run_tool;

constexpr const char* kUsername = "hotkey-tester";
constexpr const char* kPassword = "hotkey-pass";
constexpr const char* kGameTitle = "Vornmarch Demo Game";
constexpr const char* kOverlayTitle = "Vornmarch Overlay";
constexpr const char* kMainTitle = "Vornmarch";
constexpr auto kWindowTimeout = 30s;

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

class XServer {
 public:
  XServer() : d_(XOpenDisplay(nullptr)) {
    if (!d_) throw std::runtime_error("no display");
    // Windows come and go while the tree is walked: an error about one that
    // has just vanished must not end the test (Xlib's default handler exits).
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XServer() { XCloseDisplay(d_); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // True when another client holds the key combination on the root window.
  bool grabbed_elsewhere(KeySym key, unsigned int modifiers) {
    refused_ = false;
    auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
      if (e->error_code == BadAccess) refused_ = true;
      return 0;
    });
    const KeyCode code = XKeysymToKeycode(d_, key);
    XGrabKey(d_, code, modifiers, DefaultRootWindow(d_), False, GrabModeAsync, GrabModeAsync);
    XSync(d_, False);
    const bool held = refused_;
    if (!held) XUngrabKey(d_, code, modifiers, DefaultRootWindow(d_));
    XSync(d_, False);
    XSetErrorHandler(previous);
    return held;
  }

  // Polls until the grab is (or is no longer) held elsewhere; answers the last state.
  bool wait_grab(KeySym key, unsigned int modifiers, bool held) {
    const auto deadline = std::chrono::steady_clock::now() + kWindowTimeout;
    for (;;) {
      const bool now = grabbed_elsewhere(key, modifiers);
      if (now == held || std::chrono::steady_clock::now() > deadline) return now;
      std::this_thread::sleep_for(20ms);
    }
  }

  struct Facts {
    Window id = 0;
    bool viewable = false;
  };
  std::optional<Facts> find(pid_t pid, const std::string& title) {
    std::optional<Facts> found;
    walk(DefaultRootWindow(d_), 0, [&](Window w) {
      if (found || pid_of(w) != static_cast<unsigned long>(pid) || title_of(w) != title) return;
      XWindowAttributes a{};
      if (XGetWindowAttributes(d_, w, &a)) found = Facts{w, a.map_state == IsViewable};
    });
    return found;
  }
  std::optional<Facts> wait(const std::string& what, pid_t pid, const std::string& title,
                            const std::function<bool(const std::optional<Facts>&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWindowTimeout;
    for (;;) {
      auto facts = find(pid, title);
      if (done(facts)) return facts;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "timed out waiting for " << what;
        return facts;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

 private:
  void walk(Window w, int depth, const std::function<void(Window)>& visit) {
    visit(w);
    if (depth > 3) return;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d_, w, &root, &parent, &children, &count)) return;
    std::vector<Window> list(children, children + count);
    if (children) XFree(children);
    for (Window c : list) walk(c, depth + 1, visit);
  }
  unsigned long pid_of(Window w) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long pid = 0;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), 0, 1, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1 && format == 32) {
      pid = *reinterpret_cast<unsigned long*>(data);
    }
    if (data) XFree(data);
    return pid;
  }
  std::string title_of(Window w) {
    char* name = nullptr;
    std::string title;
    if (XFetchName(d_, w, &name) && name) title = name;
    if (name) XFree(name);
    return title;
  }

  static inline bool refused_ = false;
  Display* d_;
};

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
  void focus(Window w) { ASSERT_TRUE(run_tool({"xdotool", "windowfocus", "--sync", std::to_string(w)})); }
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
  XServer x;
  const unsigned int ctrl_shift = ControlMask | ShiftMask;
  ASSERT_TRUE(x.wait_grab(XK_Tab, ShiftMask, true)) << "the launcher starts with Shift+Tab";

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
  focus(main_window->id);
  page().press("the record button", settings_button(kRecord));
  page().wait_until("recording", shown_hotkey_is(kRecording));
  keys("ctrl+shift+o");
  page().wait_until("the recorded hotkey", shown_hotkey_is("Ctrl + Shift + O"));
  page().press("the hotkey's apply button", settings_button(kApplyHotkey));
  page().wait_until("the hotkey saved", settings_button(kHotkeySaved, true));
  screenshot("1-applied");
  EXPECT_EQ(invoke("get_overlay_hotkey"), "Ctrl+Shift+O");
  EXPECT_TRUE(x.grabbed_elsewhere(XK_o, ctrl_shift));
  EXPECT_FALSE(x.grabbed_elsewhere(XK_Tab, ShiftMask)) << "Shift+Tab is still held";

  // Over the running demo game the new hotkey opens and closes the overlay.
  invoke("download_java", {{"version", 17}});
  invoke("download_pack", {{"packId", devservice::kDemoPackId}});
  invoke("launch_game", {{"packId", devservice::kDemoPackId}, {"ramMb", 1024}});
  const pid_t game = java_child_of(launcher);
  ASSERT_GT(game, 0);
  game_fd_ = static_cast<int>(syscall(SYS_pidfd_open, game, 0));
  auto game_window = x.wait("the game's window", game, kGameTitle, [](const auto& f) { return f && f->viewable; });
  ASSERT_TRUE(game_window && game_window->viewable);
  focus(game_window->id);
  keys("ctrl+shift+o");
  x.wait("the overlay over the game", launcher, kOverlayTitle, [](const auto& f) { return f && f->viewable; });
  keys("ctrl+shift+o");
  x.wait("the overlay to close", launcher, kOverlayTitle, [](const auto& f) { return f && !f->viewable; });
  invoke("kill_game");
  x.wait("the overlay windows to go with the game", launcher, kOverlayTitle,
         [](const auto& f) { return !f.has_value(); });

  // A restart with the same home registers the stored hotkey and shows it.
  start_launcher();
  ASSERT_TRUE(x.wait_grab(XK_o, ctrl_shift, true)) << "the restarted launcher does not hold Ctrl+Shift+O";
  EXPECT_FALSE(x.grabbed_elsewhere(XK_Tab, ShiftMask));
  open_settings();
  page().wait_until("the stored hotkey", shown_hotkey_is("Ctrl + Shift + O"));
  session_->driver().execute("document.querySelector('[data-testid=\"settings-hotkey\"]').scrollIntoView({block: 'center'});");
  screenshot("2-after-restart");
}

}  // namespace
}  // namespace vm::e2e
