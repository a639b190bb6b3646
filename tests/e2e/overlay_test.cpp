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
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devservice/auth_state.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/launch_demo_pack.hpp"
#include "e2e/launcher_session.hpp"
#include "support/private_display.hpp"

// Xlib last: its macros (None, Status, Bool) clash with the code above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#undef Status
#undef Bool

namespace vm::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devservice::DevService;
using test::PrivateDisplay;
using test::run_tool;

constexpr const char* kUsername = "overlay-tester";
constexpr const char* kPassword = "overlay-pass";
constexpr const char* kGameTitle = "Vornmarch Demo Game";
constexpr const char* kOverlayTitle = "Vornmarch Overlay";
constexpr const char* kIndicatorTitle = "Vornmarch Overlay Indicator";
// Far longer than a follower interval, for a loaded 2-core machine.
constexpr auto kWindowTimeout = 20s;

// The game's output lines, gathered in the page from the first call on.
constexpr const char* kCollectLogScript = R"JS(
  const done = arguments[arguments.length - 1];
  window.__gameLog = [];
  window.__VORN__.listen("game:log", (p) => window.__gameLog.push(p.line)).then(() => done(true));
)JS";

struct Facts {
  Window id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};

// What the X server says, walked through the whole tree (a manager puts
// clients into frames).
class XView {
 public:
  XView() : d_(XOpenDisplay(nullptr)) {
    if (!d_) throw std::runtime_error("no display");
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XView() { XCloseDisplay(d_); }

  std::optional<Facts> find(pid_t pid, const std::string& title) {
    std::optional<Facts> found;
    walk(DefaultRootWindow(d_), 0, [&](Window w) {
      if (found || pid_of(w) != static_cast<unsigned long>(pid) || title_of(w) != title) return;
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d_, w, &a)) return;
      Facts f;
      f.id = w;
      Window child;
      XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &f.x, &f.y, &child);
      f.width = a.width;
      f.height = a.height;
      f.viewable = a.map_state == IsViewable;
      found = f;
    });
    return found;
  }

  std::optional<Facts> wait(const std::string& what, const std::function<std::optional<Facts>()>& probe,
                            const std::function<bool(const std::optional<Facts>&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWindowTimeout;
    for (;;) {
      auto facts = probe();
      if (done(facts)) return facts;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "timed out waiting for " << what << "; last seen: "
                      << (facts ? fmt::format("{} at {},{} {}x{} viewable {}", facts->id, facts->x, facts->y,
                                              facts->width, facts->height, facts->viewable)
                                : std::string("nothing"));
        return facts;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  // The top-level window that has the keyboard focus (the client itself
  // under a manager: its _NET_ACTIVE_WINDOW).
  Window focused() {
    if (auto active = window_property(DefaultRootWindow(d_), "_NET_ACTIVE_WINDOW")) return *active;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    // A toolkit may focus a child of its top-level window.
    for (int depth = 0; focus > PointerRoot && depth < 16; ++depth) {
      Window root = None, parent = None, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(d_, focus, &root, &parent, &children, &count)) return None;
      if (children) XFree(children);
      if (parent == root) break;
      focus = parent;
    }
    return focus;
  }

  int input_shape_rectangles(Window w) {
    int count = -1, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(d_, w, ShapeInput, &count, &ordering);
    if (rects) XFree(rects);
    return count;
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
  std::optional<unsigned long> window_property(Window w, const char* name) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> v;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 1, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1 && format == 32) {
      v = *reinterpret_cast<unsigned long*>(data);
    }
    if (data) XFree(data);
    return v;
  }
  unsigned long pid_of(Window w) { return window_property(w, "_NET_WM_PID").value_or(0); }
  std::string title_of(Window w) {
    char* name = nullptr;
    std::string title;
    if (XFetchName(d_, w, &name) && name) title = name;
    if (name) XFree(name);
    return title;
  }
  Display* d_;
};

// The badge rule for a client area (the size and margin of the smaller side).
Facts badge_for(const Facts& game) {
  const double side = std::min(game.width, game.height);
  const int size = static_cast<int>(std::round(std::clamp(0.052 * side, 34.0, 54.0)));
  const int margin = static_cast<int>(std::round(std::clamp(0.018 * side, 8.0, 18.0)));
  return Facts{0, game.x + game.width - margin - size, game.y + margin, size, size, true};
}

bool same_place(const std::optional<Facts>& a, const Facts& b) {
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
  void focus_window(Window w) {
    const bool managed = GetParam() == PrivateDisplay::Manager::Openbox;
    ASSERT_TRUE(run_tool({"xdotool", managed ? "windowactivate" : "windowfocus", std::to_string(w)}));
  }
  void press_hotkey() { ASSERT_TRUE(run_tool({"xdotool", "key", "shift+Tab"})); }

  std::unique_ptr<PrivateDisplay> display_;
  DevService service_;
  std::unique_ptr<LauncherSession> session_;
  int game_fd_ = -1;
};

TEST_P(OverlayTest, FollowsTheGameUnderTheHotkeyAndLetsClicksThroughTheBadge) {
  XView x;
  const pid_t launcher = session_->launcher_pid();
  Json login = invoke("auth_login", {{"username", kUsername}, {"password", kPassword}});
  ASSERT_TRUE(session_->driver().execute_async(kCollectLogScript).get<bool>());
  invoke("download_java", {{"version", 17}});
  invoke("download_pack", {{"packId", devservice::kDemoPackId}});
  invoke("launch_game", {{"packId", devservice::kDemoPackId}, {"ramMb", 1024}});
  const pid_t game = java_child_of(launcher);
  ASSERT_GT(game, 0);
  game_fd_ = static_cast<int>(syscall(SYS_pidfd_open, game, 0));

  auto game_window = x.wait("the game's window", [&] { return x.find(game, kGameTitle); },
                            [](const auto& f) { return f && f->viewable; });
  ASSERT_TRUE(game_window && game_window->viewable);
  // (The overlay windows are created hidden; the X server sees them only
  // once they are first shown.)
  std::optional<Facts> overlay;

  // The game in front: the hotkey lays the overlay over its client area.
  focus_window(game_window->id);
  x.wait("the game to have the focus", [&] { return x.find(game, kGameTitle); },
         [&](const auto&) { return x.focused() == game_window->id; });
  // A manager may still be putting its frame around the game: its place is read again.
  auto badge = x.wait("the badge in the game's corner", [&] { return x.find(launcher, kIndicatorTitle); },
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
  x.wait("the click in the game's output", [] { return std::optional<Facts>(); }, [&](const auto&) {
    auto log = game_log();
    return std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind("demo-game: click at ", 0) == 0; });
  });

  press_hotkey();
  overlay = x.wait("the overlay over the game", [&] { return x.find(launcher, kOverlayTitle); },
                   [&](const auto& f) { return same_place(f, *game_window); });
  ASSERT_TRUE(same_place(overlay, *game_window));
  x.wait("the overlay to have the focus", [] { return std::optional<Facts>(); },
         [&](const auto&) { return x.focused() == overlay->id; });
  EXPECT_EQ(x.focused(), overlay->id);
  x.wait("the badge to go", [&] { return x.find(launcher, kIndicatorTitle); },
         [](const auto& f) { return f && !f->viewable; });
  screenshot("2-overlay");

  press_hotkey();
  x.wait("the overlay to close", [&] { return x.find(launcher, kOverlayTitle); },
         [](const auto& f) { return f && !f->viewable; });
  // The focus goes back to the game by itself.
  x.wait("the game to have the focus again", [] { return std::optional<Facts>(); },
         [&](const auto&) { return x.focused() == game_window->id; });

  // Open again, then the player goes elsewhere and comes back.
  press_hotkey();
  x.wait("the overlay again", [&] { return x.find(launcher, kOverlayTitle); },
         [](const auto& f) { return f && f->viewable; });
  auto main_window = x.find(launcher, "Vornmarch");
  ASSERT_TRUE(main_window);
  focus_window(main_window->id);
  x.wait("the overlay to hide while the game is behind", [&] { return x.find(launcher, kOverlayTitle); },
         [](const auto& f) { return f && !f->viewable; });
  focus_window(game_window->id);
  x.wait("the overlay to come back with the game", [&] { return x.find(launcher, kOverlayTitle); },
         [&](const auto& f) { return same_place(f, *game_window); });
  press_hotkey();
  x.wait("the overlay to close", [&] { return x.find(launcher, kOverlayTitle); },
         [](const auto& f) { return f && !f->viewable; });

  // The game moves: the badge follows, and the overlay opens where it is now.
  ASSERT_TRUE(run_tool({"xdotool", "windowmove", std::to_string(game_window->id), "400", "300"}));
  auto moved = x.wait("the game to move", [&] { return x.find(game, kGameTitle); },
                      [&](const auto& f) { return f && f->x != game_window->x; });
  ASSERT_TRUE(moved);
  focus_window(moved->id);
  x.wait("the badge to follow", [&] { return x.find(launcher, kIndicatorTitle); },
         [&](const auto& f) { return same_place(f, badge_for(*moved)); });
  press_hotkey();
  x.wait("the overlay over the moved game", [&] { return x.find(launcher, kOverlayTitle); },
         [&](const auto& f) { return same_place(f, *moved); });
  screenshot("3-moved");

  // The game ends: both windows are destroyed.
  invoke("kill_game");
  x.wait("both windows to be destroyed", [&] {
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
