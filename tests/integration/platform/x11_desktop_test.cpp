// The X11 foreground-window and global-hotkey services against a real X
// server of the test's own (Xvfb, with openbox where a window manager
// matters), a small X client in a process of its own as the game, and real
// key presses from xdotool.
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/linux/x11_desktop.hpp"
#include "support/private_display.hpp"

// Xlib last: its macros (None, Status, Bool) clash with the code above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status
#undef Bool

extern char** environ;

namespace vm::platform::x11 {
namespace {

using namespace std::chrono_literals;
using test::PrivateDisplay;
using test::run_tool;

// One window of a process of its own; the process ends with the object.
class TestWindow {
 public:
  TestWindow(const std::string& title, int x, int y, int w, int h, std::vector<std::string> flags = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args{VM_X_TEST_WINDOW, title, std::to_string(x), std::to_string(y), std::to_string(w),
                                  std::to_string(h)};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) throw std::runtime_error("the test window could not be started");
    const std::string line = read_line(20s);
    if (line.rfind("window ", 0) != 0) throw std::runtime_error("the test window did not come up: " + line);
    id_ = std::stoul(line.substr(7));
  }
  ~TestWindow() {
    close(stdin_);
    waitpid(pid_, nullptr, 0);
    close(stdout_);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  unsigned long id() const { return id_; }

  std::string read_line(std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char c = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 200) != 1) continue;
      if (read(stdout_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  unsigned long id_ = 0;
};

// Runs the default main context (where the hotkeys arrive) until `done`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  return pump_until(done, timeout);
}

struct XConnection {
  Display* d = XOpenDisplay(nullptr);
  ~XConnection() {
    if (d) XCloseDisplay(d);
  }
};

class X11DesktopTest : public ::testing::Test {
 protected:
  std::unique_ptr<ForegroundWindows> open_foreground() {
    auto fg = open_foreground_windows();
    if (!fg) throw std::runtime_error("no display");
    return fg;
  }
};

TEST_F(X11DesktopTest, TheFocusedWindowAndItsClientAreaWithoutAManager) {
  PrivateDisplay display;
  auto fg = open_foreground();
  EXPECT_FALSE(fg->foreground());  // nothing has the focus yet

  TestWindow game("game", 100, 80, 640, 480, {"--focus"});
  auto front = fg->foreground();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->id, game.id());
  EXPECT_EQ(front->pid, game.pid());
  auto rect = fg->client_rect(front->id);
  ASSERT_TRUE(rect);
  EXPECT_EQ((std::tuple{rect->x, rect->y, rect->width, rect->height}), (std::tuple{100, 80, 640, 480}));

  // Another process's window in front: it is that one, not the game.
  TestWindow other("other", 300, 300, 200, 200, {"--focus"});
  front = fg->foreground();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, other.pid());
  EXPECT_NE(front->id, game.id());

  // The focus handed back to the game.
  EXPECT_TRUE(fg->activate(game.id()));
  front = fg->foreground();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, game.pid());
}

TEST_F(X11DesktopTest, WithoutAProcessPropertyTheOwnerComesFromTheClientIds) {
  PrivateDisplay display;
  auto fg = open_foreground();
  TestWindow game("game", 10, 10, 320, 200, {"--focus", "--no-pid"});
  auto front = fg->foreground();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->id, game.id());
  EXPECT_EQ(front->pid, game.pid());
}

TEST_F(X11DesktopTest, AVanishedWindowIsNoneAndNeverACrash) {
  PrivateDisplay display;
  auto fg = open_foreground();
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  Window root = DefaultRootWindow(x.d);
  Window gone = XCreateSimpleWindow(x.d, root, 0, 0, 50, 50, 0, 0, 0);
  XDestroyWindow(x.d, gone);
  // A manager's stale answer: the active window no longer exists.
  unsigned long value = gone;
  XChangeProperty(x.d, root, XInternAtom(x.d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&value), 1);
  XSync(x.d, False);
  EXPECT_FALSE(fg->foreground());
  EXPECT_FALSE(fg->client_rect(gone));
  EXPECT_FALSE(fg->activate(gone));
  XDeleteProperty(x.d, root, XInternAtom(x.d, "_NET_ACTIVE_WINDOW", False));

  // Windows that come and go while they are asked about.
  for (int i = 0; i < 200; ++i) {
    Window w = XCreateSimpleWindow(x.d, root, i, i, 40, 40, 0, 0, 0);
    XMapWindow(x.d, w);
    XSync(x.d, False);
    XSetInputFocus(x.d, w, RevertToPointerRoot, CurrentTime);
    XDestroyWindow(x.d, w);
    XFlush(x.d);
    auto front = fg->foreground();
    if (front) (void)fg->client_rect(front->id);
  }
  SUCCEED();
}

TEST_F(X11DesktopTest, UnderAManagerTheActiveClientAndNotItsFrame) {
  PrivateDisplay display(PrivateDisplay::Manager::Openbox);
  TestWindow game("game", 100, 80, 640, 480);
  auto fg = open_foreground();
  ASSERT_TRUE(fg->activate(game.id()));
  ASSERT_TRUE(poll_until([&] {
    auto f = fg->foreground();
    return f && f->id == game.id();
  })) << "the manager did not activate the game";
  auto front = fg->foreground();
  EXPECT_EQ(front->pid, game.pid());
  // The client's own origin, inside the frame the manager put around it. The
  // manager frames and sizes the client in steps of its own after the map:
  // asked until it has finished, that is until the client has its size.
  XConnection x;
  int cx = 0, cy = 0;
  std::optional<ScreenRect> rect;
  EXPECT_TRUE(poll_until([&] {
    Window child;
    XTranslateCoordinates(x.d, game.id(), DefaultRootWindow(x.d), 0, 0, &cx, &cy, &child);
    rect = fg->client_rect(game.id());
    return rect && rect->x == cx && rect->y == cy && rect->width == 640 && rect->height == 480 && cy > 0;
  })) << "the manager did not finish framing the game";
  ASSERT_TRUE(rect);
  EXPECT_EQ((std::tuple{rect->x, rect->y, rect->width, rect->height}), (std::tuple{cx, cy, 640, 480}));
  EXPECT_GT(cy, 0);

  TestWindow other("other", 400, 300, 200, 200);
  ASSERT_TRUE(fg->activate(other.id()));
  EXPECT_TRUE(poll_until([&] {
    auto f = fg->foreground();
    return f && f->pid == other.pid();
  }));
}

struct PressLog {
  int presses = 0;
  int releases = 0;
  GlobalHotkeys::Handler handler() {
    return [this](const Shortcut&, HotkeyState state) { (state == HotkeyState::Pressed ? presses : releases)++; };
  }
};

Shortcut shortcut(const char* text) { return *parse_shortcut(text); }

TEST_F(X11DesktopTest, AGrabCatchesThePressWithAndWithoutNumLock) {
  PrivateDisplay display;
  auto hotkeys = open_global_hotkeys();
  ASSERT_TRUE(hotkeys);
  PressLog log;
  auto registered = hotkeys->register_shortcut(shortcut("Shift+Tab"), log.handler());
  ASSERT_TRUE(registered) << registered.error();

  ASSERT_TRUE(run_tool({"xdotool", "key", "shift+Tab"}));
  EXPECT_TRUE(pump_until([&] { return log.releases == 1; }));
  EXPECT_EQ(log.presses, 1);

  ASSERT_TRUE(run_tool({"xdotool", "key", "Num_Lock"}));
  ASSERT_TRUE(run_tool({"xdotool", "key", "shift+Tab"}));
  EXPECT_TRUE(pump_until([&] { return log.releases == 2; }));
  EXPECT_EQ(log.presses, 2);

  // Another key with the same modifiers is not the shortcut.
  ASSERT_TRUE(run_tool({"xdotool", "key", "shift+Return", "shift+Tab"}));
  EXPECT_TRUE(pump_until([&] { return log.releases == 3; }));
  EXPECT_EQ(log.presses, 3);

  ASSERT_TRUE(hotkeys->unregister_shortcut(shortcut("Shift+Tab")));
  EXPECT_FALSE(hotkeys->unregister_shortcut(shortcut("Shift+Tab")));
}

TEST_F(X11DesktopTest, ACombinationHeldByAnotherClientIsRefused) {
  PrivateDisplay display;
  auto first = open_global_hotkeys();
  auto second = open_global_hotkeys();
  ASSERT_TRUE(first && second);
  PressLog log;
  ASSERT_TRUE(first->register_shortcut(shortcut("Ctrl+Shift+O"), log.handler()));
  auto refused = second->register_shortcut(shortcut("Ctrl+Shift+O"), log.handler());
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), ::testing::HasSubstr("already taken by another program"));
  // The same service twice.
  auto twice = first->register_shortcut(shortcut("Shift+Ctrl+KeyO"), log.handler());
  ASSERT_FALSE(twice);
  EXPECT_THAT(twice.error(), ::testing::HasSubstr("already registered"));

  // The refused one left nothing behind: once the first lets go, it can be had.
  ASSERT_TRUE(first->unregister_shortcut(shortcut("Ctrl+Shift+O")));
  EXPECT_TRUE(second->register_shortcut(shortcut("Ctrl+Shift+O"), log.handler()));
}

// Registered while the keys are not held, a shortcut leaves its keys to the
// focused window and no handler runs, yet registering still finds another
// client's grab; held, the keys are the shortcut's. A change of the active
// window is told.
TEST_F(X11DesktopTest, AShortcutWhoseKeysAreNotHeldLeavesThemToTheFocusedWindow) {
  PrivateDisplay display;
  auto hotkeys = open_global_hotkeys();
  auto other = open_global_hotkeys();
  ASSERT_TRUE(hotkeys && other);
  int changes = 0;
  hotkeys->on_active_window_change([&] { ++changes; });
  hotkeys->hold_keys(false);
  PressLog log, other_log;

  ASSERT_TRUE(other->register_shortcut(shortcut("Ctrl+Shift+O"), other_log.handler()));
  auto refused = hotkeys->register_shortcut(shortcut("Ctrl+Shift+O"), log.handler());
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), ::testing::HasSubstr("already taken by another program"));

  auto registered = hotkeys->register_shortcut(shortcut("Shift+Tab"), log.handler());
  ASSERT_TRUE(registered) << registered.error();
  TestWindow window("window", 10, 10, 320, 200, {"--focus"});
  const auto window_gets = [&](const std::string& line) {
    for (std::string got = window.read_line(10s); !got.empty(); got = window.read_line(10s)) {
      if (got == line) return true;
    }
    return false;
  };
  ASSERT_TRUE(run_tool({"xdotool", "key", "shift+Tab"}));
  EXPECT_TRUE(window_gets("key Tab shift")) << "the focused window did not get Shift+Tab";
  EXPECT_TRUE(pump_until([] { return g_main_context_pending(nullptr) == FALSE; }));
  EXPECT_EQ(log.presses, 0);
  // Free for others meanwhile: the registration took the keys only to look.
  ASSERT_TRUE(other->register_shortcut(shortcut("Shift+Tab"), other_log.handler()));
  ASSERT_TRUE(other->unregister_shortcut(shortcut("Shift+Tab")));

  hotkeys->hold_keys(true);
  ASSERT_TRUE(run_tool({"xdotool", "key", "shift+Tab"}));
  EXPECT_TRUE(pump_until([&] { return log.releases == 1; }));
  EXPECT_EQ(log.presses, 1);
  EXPECT_FALSE(other->register_shortcut(shortcut("Shift+Tab"), other_log.handler()));

  // Let go again, the keys are the window's once more.
  hotkeys->hold_keys(false);
  ASSERT_TRUE(run_tool({"xdotool", "key", "shift+Tab"}));
  EXPECT_TRUE(window_gets("key Tab shift")) << "Shift+Tab did not come back to the focused window";
  EXPECT_EQ(log.presses, 1);

  XConnection x;
  unsigned long active = window.id();
  XChangeProperty(x.d, DefaultRootWindow(x.d), XInternAtom(x.d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&active), 1);
  XSync(x.d, False);
  EXPECT_TRUE(pump_until([&] { return changes >= 1; })) << "the change of the active window was not told";
}

TEST_F(X11DesktopTest, UnderARussianLayoutTheSamePhysicalKeyIsGrabbed) {
  PrivateDisplay display;
  // Connected first: the server resets its keyboard to the default layout
  // whenever its last client leaves, which setxkbmap would otherwise be.
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  ASSERT_TRUE(run_tool({"setxkbmap", "-layout", "ru"}));
  // The layout holds: no key types a Latin "o"; the key at O's place types "щ".
  ASSERT_EQ(XKeysymToKeycode(x.d, XK_o), 0) << "the Russian layout was not applied";
  const KeyCode o_place = XKeysymToKeycode(x.d, XK_Cyrillic_shcha);
  ASSERT_NE(o_place, 0);

  // Opened under the new layout, as at a player's desktop.
  auto hotkeys = open_global_hotkeys();
  ASSERT_TRUE(hotkeys);
  PressLog log;
  auto registered = hotkeys->register_shortcut(shortcut("Shift+O"), log.handler());
  ASSERT_TRUE(registered) << registered.error();
  ASSERT_TRUE(run_tool({"xdotool", "key", "--clearmodifiers", "shift+" + std::to_string(o_place)}));
  EXPECT_TRUE(pump_until([&] { return log.releases == 1; }));
  EXPECT_EQ(log.presses, 1);
}

// The key whose own (first-level) symbol is `keysym`: on a PC keyboard the
// key beside left Shift types "<" unshifted, the comma key only shifted.
KeyCode key_typing_unshifted(Display* d, KeySym keysym) {
  int min = 0, max = 0;
  XDisplayKeycodes(d, &min, &max);
  for (int code = min; code <= max; ++code) {
    if (XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), 0, 0) == keysym) return static_cast<KeyCode>(code);
  }
  return 0;
}

// A keypad or ISO key and the main-row key typing its character are two
// shortcuts: both can be held at once and each press reaches its own.
TEST_F(X11DesktopTest, KeypadAndIsoKeysAreGrabbedAsThemselves) {
  PrivateDisplay display;
  XConnection x;
  ASSERT_NE(x.d, nullptr);
  const KeyCode iso_key = key_typing_unshifted(x.d, XK_less);
  ASSERT_NE(iso_key, 0) << "the keyboard has no key beside left Shift";
  const KeyCode backslash_key = key_typing_unshifted(x.d, XK_backslash);
  ASSERT_NE(backslash_key, 0);
  struct Case {
    const char* own;             // the shortcut of the keypad or ISO key
    std::vector<std::string> own_presses;  // xdotool key arguments reaching it
    const char* other;           // the main-row shortcut of the same character
    std::string other_press;
  };
  const Case cases[] = {
      // The keypad's 1 with Num Lock on (xdotool switches it on for KP_1)
      // and off: one key either way.
      {"Ctrl+Numpad1", {"ctrl+KP_1", "Num_Lock", "ctrl+KP_End"}, "Ctrl+1", "ctrl+1"},
      {"Ctrl+NumpadAdd", {"ctrl+KP_Add"}, "Ctrl+Plus", "ctrl+equal"},
      {"Ctrl+NumpadSubtract", {"ctrl+KP_Subtract"}, "Ctrl+-", "ctrl+minus"},
      {"Ctrl+NumpadEnter", {"ctrl+KP_Enter"}, "Ctrl+Enter", "ctrl+Return"},
      {"Ctrl+NumpadDecimal", {"ctrl+KP_Decimal"}, "Ctrl+.", "ctrl+period"},
      {"Alt+NumpadDivide", {"alt+KP_Divide"}, "Alt+/", "alt+slash"},
      {"Ctrl+IntlBackslash", {"ctrl+" + std::to_string(iso_key)}, "Ctrl+\\",
       "ctrl+" + std::to_string(backslash_key)},
  };
  auto hotkeys = open_global_hotkeys();
  ASSERT_TRUE(hotkeys);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own);
    PressLog own, other;
    auto took_own = hotkeys->register_shortcut(shortcut(c.own), own.handler());
    ASSERT_TRUE(took_own) << took_own.error();
    auto took_other = hotkeys->register_shortcut(shortcut(c.other), other.handler());
    ASSERT_TRUE(took_other) << took_other.error();

    int own_presses = 0;
    for (const std::string& press : c.own_presses) {
      ASSERT_TRUE(run_tool({"xdotool", "key", press}));
      if (press.find('+') != std::string::npos) ++own_presses;
    }
    ASSERT_TRUE(run_tool({"xdotool", "key", c.other_press}));
    // Both releases seen: every press before them has been handled too.
    EXPECT_TRUE(pump_until([&] { return own.releases == own_presses && other.releases == 1; }))
        << own.releases << " releases of the own key, " << other.releases << " of the other";
    EXPECT_EQ(own.presses, own_presses);
    EXPECT_EQ(other.presses, 1);

    ASSERT_TRUE(hotkeys->unregister_shortcut(shortcut(c.own)));
    ASSERT_TRUE(hotkeys->unregister_shortcut(shortcut(c.other)));
  }
}

TEST_F(X11DesktopTest, AHeldShortcutIsOnePress) {
  PrivateDisplay display;
  // Quick repeats, so the hold below repeats many times.
  ASSERT_TRUE(run_tool({"xset", "r", "rate", "30", "50"}));
  auto hotkeys = open_global_hotkeys();
  ASSERT_TRUE(hotkeys);
  PressLog log;
  ASSERT_TRUE(hotkeys->register_shortcut(shortcut("Shift+Tab"), log.handler()));
  ASSERT_TRUE(run_tool({"xdotool", "keydown", "shift+Tab", "sleep", "0.6", "keyup", "shift+Tab"}));
  EXPECT_TRUE(pump_until([&] { return log.releases == 1; }));
  EXPECT_EQ(log.presses, 1);
  ASSERT_TRUE(run_tool({"xdotool", "key", "shift+Tab"}));
  EXPECT_TRUE(pump_until([&] { return log.releases == 2; }));
  EXPECT_EQ(log.presses, 2);
}

}  // namespace
}  // namespace vm::platform::x11
