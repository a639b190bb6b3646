// The in-game overlay in the real launcher: the windowed demo game launched
// against the fake service, real key presses and clicks from xdotool, and
// what the X server says about the windows. Each test has a display of its
// own, once without a window manager and once under openbox. Screenshots of
// the screen are kept in test-artifacts/.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/real_app_fixture.hpp"
#include "e2e/window_waits.hpp"

// Xlib last: its macros would clash with the code above.
#include <X11/Xlib.h>
#undef Bool
#undef None
#undef Status

namespace vm::e2e {
namespace {

using test::PrivateDisplay;
using test::run_tool;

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

// The demo game's background colour: where the screen shows it, nothing lies
// over the game.
bool shows_mostly_the_game(const std::vector<unsigned char>& rgb) {
  std::size_t game = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    if (std::abs(rgb[i] - 0xb8) < 12 && std::abs(rgb[i + 1] - 0xe0) < 12 && std::abs(rgb[i + 2] - 0xc2) < 12) ++game;
  }
  return rgb.empty() || game * 3 * 2 > rgb.size();
}

// A square of `side` pixels at the middle of a window.
XWindowFacts middle_of(const XWindowFacts& window, int side) {
  XWindowFacts square = window;
  square.x = window.x + window.width / 2 - side / 2;
  square.y = window.y + window.height / 2 - side / 2;
  square.width = square.height = side;
  return square;
}

// A connection of its own for what XDisplay does not ask: stacking and the
// manager's window states. (XDisplay's handler ignores X errors for the
// whole process.)
class XConnection {
 public:
  XConnection() : d_(XOpenDisplay(nullptr)) {}
  ~XConnection() {
    if (d_) XCloseDisplay(d_);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  // True when the top-level window holding `upper` (a manager's frame or the
  // window itself) lies above the one holding `lower` in the root's stacking order.
  bool stacked_above(unsigned long upper, unsigned long lower) {
    const Window root = DefaultRootWindow(d_), top_upper = top_level(upper), top_lower = top_level(lower);
    Window r = 0, p = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d_, root, &r, &p, &children, &count)) return false;
    int at_upper = -1, at_lower = -1;  // bottom first
    for (unsigned int i = 0; i < count; ++i) {
      if (children[i] == top_upper) at_upper = static_cast<int>(i);
      if (children[i] == top_lower) at_lower = static_cast<int>(i);
    }
    if (children) XFree(children);
    return at_upper >= 0 && at_lower >= 0 && at_upper > at_lower;
  }

  // Asks the window manager to put the client in or out of fullscreen.
  void request_fullscreen(unsigned long window, bool on) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d_, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = on ? 1 : 0;  // add, remove
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(d_, "_NET_WM_STATE_FULLSCREEN", False));
    event.xclient.data.l[3] = 1;  // the request comes from the application
    XSendEvent(d_, DefaultRootWindow(d_), False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
    XFlush(d_);
  }

 private:
  Window top_level(Window w) {
    for (int depth = 0; depth < 16; ++depth) {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(d_, w, &root, &parent, &children, &count)) return 0;
      if (children) XFree(children);
      if (parent == root || parent == 0) return w;
      w = parent;
    }
    return 0;
  }

  Display* d_;
};

class OverlayTest : public RealAppTest, public ::testing::WithParamInterface<PrivateDisplay::Manager> {
 protected:
  void SetUp() override {
    RealAppOptions options;
    options.manager = GetParam();
    options.screen = "1920x1080x24";
    options.player = player_account("overlay-tester", "overlay-pass", "u-3001", "6b1f2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
                                    "overlay@vornmarch.test");
    options.artifact_prefix = fmt::format("e2e-overlay-{}-", under_manager() ? "openbox" : "bare");
    start(std::move(options));
  }

  bool under_manager() const { return GetParam() == PrivateDisplay::Manager::Openbox; }

  // Waits, in the overlay's own view, until the page draws its content and
  // has handled what it drew; the driver is back on the launcher's view after.
  bool wait_overlay_content_shown() {
    bool shown = false;
    in_overlay_view([&](WebDriverClient& d) {
      shown = d.execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        const check = () => document.querySelector('[data-testid=overlay-root][data-visible=true]')
          ? requestAnimationFrame(() => setTimeout(() => done(true), 0))
          : requestAnimationFrame(check);
        check();
      )JS") == Json(true);
    });
    return shown;
  }

  // Waits, in the overlay's own view, until the page has the game's size,
  // every open panel lies inside it, above the dock, and its motions have
  // ended and been painted; the driver is back on the launcher's view after.
  void expect_panels_inside(const std::string& step, const XWindowFacts& game_window) {
    const bool found = in_overlay_view([&](WebDriverClient& d) {
      try {
        PageActions(d).wait_until(step + ": the panels inside the overlay, above the dock", fmt::format(R"JS(
          const dock = document.querySelector('[data-testid=overlay-dock]');
          const panels = [...document.querySelectorAll('section[data-testid^=overlay-panel-]')];
          if (!dock || panels.length === 0 || innerWidth !== {} || innerHeight !== {}) return false;
          if (document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity)) return false;
          const top = dock.getBoundingClientRect().top;
          return panels.every((panel) => {{
            const r = panel.getBoundingClientRect();
            return r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= top;
          }});
        )JS", game_window.width, game_window.height));
        d.execute_async("const done = arguments[arguments.length - 1];"
                        "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
      } catch (const std::exception& failure) {
        ADD_FAILURE() << failure.what();
      }
    });
    EXPECT_TRUE(found) << step << ": the driver lists no view under the overlay label";
  }

  // Signs in, starts the demo game and waits for its window: the game's
  // process id (0 when no game started).
  pid_t launch_game(XDisplay& x, std::optional<XWindowFacts>& game_window) {
    sign_in();
    EXPECT_TRUE(collect_game_log());
    game_window = start_game(x);
    return game_window ? game_pid() : 0;
  }

  // Whether the game has handled all the X server told it before now: it has
  // once its output shows a click made now in its middle, since it takes its
  // events in order. Whatever place or size it asks for in answer to them
  // (as it settles its new window) has been asked for by then.
  bool game_caught_up(const XWindowFacts& window) {
    auto clicks = [&] {
      auto log = game_log();
      return std::count_if(log.begin(), log.end(),
                           [](const std::string& l) { return l.rfind("demo-game: click at ", 0) == 0; });
    };
    const auto before = clicks();
    const XWindowFacts middle = middle_of(window, 0);
    EXPECT_TRUE(run_tool({"xdotool", "mousemove", std::to_string(middle.x), std::to_string(middle.y), "click", "1"}));
    return eventually([&] { return clicks() > before; });
  }

  // The game's client area is resized to `want` (and moved to its place too
  // when `placed`), as a player would; asked again until it holds, and holds
  // still once the game has caught up, since the game may still be placing
  // its own window. Answers the game's window then.
  std::optional<XWindowFacts> change_game(XDisplay& x, pid_t game, const XWindowFacts& want, bool placed) {
    auto holds = [&](const std::optional<XWindowFacts>& f) {
      return f && f->viewable && f->width == want.width && f->height == want.height &&
             (!placed || (f->x == want.x && f->y == want.y));
    };
    std::optional<XWindowFacts> seen;
    const bool done = eventually([&] {
      seen = x.find(game, kGameTitle);
      if (!seen) return false;
      if (!holds(seen)) {
        const std::string id = std::to_string(seen->id);
        if (placed) {
          EXPECT_TRUE(run_tool({"xdotool", "windowmove", id, std::to_string(want.x), std::to_string(want.y)}));
        }
        EXPECT_TRUE(run_tool({"xdotool", "windowsize", id, std::to_string(want.width), std::to_string(want.height)}));
        seen = x.find(game, kGameTitle);
        if (!holds(seen)) return false;
      }
      if (!game_caught_up(*seen)) return false;
      seen = x.find(game, kGameTitle);
      return holds(seen);
    });
    EXPECT_TRUE(done) << "the game never became " << want.width << "x" << want.height << "; last seen: " << describe(seen);
    return seen;
  }

  // The badge in the corner of the game in front, then the overlay over the
  // whole client area under the hotkey, and closed again.
  void expect_badge_and_overlay_fit(XDisplay& x, pid_t game, const std::string& step) {
    const pid_t launcher = launcher_pid();
    auto game_window = x.find(game, kGameTitle);
    ASSERT_TRUE(game_window);
    ASSERT_TRUE(x.focus(game_window->id)) << step << ": the game never took the focus";
    // A manager may still be putting its frame around the game: its place is read again.
    auto badge = wait_for(step + ": the badge in the game's corner", [&] { return x.find(launcher, kIndicatorTitle); },
                          [&](const auto& f) {
                            if (auto now = x.find(game, kGameTitle)) game_window = now;
                            return same_place(f, badge_for(*game_window));
                          });
    ASSERT_TRUE(same_place(badge, badge_for(*game_window))) << step;
    EXPECT_LE(badge->x + badge->width, game_window->x + game_window->width) << step << ": the badge passes the edge";
    press_hotkey();
    auto overlay = wait_for(step + ": the overlay over the client area", [&] { return x.find(launcher, kOverlayTitle); },
                            [&](const auto& f) { return same_place(f, *game_window); });
    ASSERT_TRUE(same_place(overlay, *game_window)) << step;
    expect_panels_inside(step, *game_window);
    screenshot(step);
    press_hotkey();
    wait_for(step + ": the overlay to close", [&] { return x.find(launcher, kOverlayTitle); },
             [](const auto& f) { return f && !f->viewable; });
  }

};

TEST_P(OverlayTest, FollowsTheGameUnderTheHotkeyAndLetsClicksThroughTheBadge) {
  XDisplay x;
  const pid_t launcher = launcher_pid();
  sign_in();
  ASSERT_TRUE(collect_game_log());
  auto game_window = start_game(x);
  ASSERT_TRUE(game_window);
  const pid_t game = game_pid();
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

// The overlay and the badge take the game's size each time it changes, both
// ways: after a larger size, a smaller one; in and out of fullscreen.
TEST_P(OverlayTest, OverlayAndBadgeTakeTheGamesSizeBothWays) {
  XDisplay x;
  std::optional<XWindowFacts> game_window;
  const pid_t game = launch_game(x, game_window);
  ASSERT_GT(game, 0);
  const XWindowFacts start = *game_window;
  expect_badge_and_overlay_fit(x, game, "4-size-start");

  XWindowFacts want = start;
  want.width = 1200;
  want.height = 900;
  ASSERT_TRUE(change_game(x, game, want, false));
  expect_badge_and_overlay_fit(x, game, "5-size-1200x900");

  want.width = 640;
  want.height = 480;
  auto small = change_game(x, game, want, false);
  ASSERT_TRUE(small);
  // The rule's badge for 640 x 480: 34 pixels, 9 from the top and right edges.
  EXPECT_EQ(badge_for(*small).width, 34);
  EXPECT_EQ(badge_for(*small).x, small->x + 640 - 9 - 34);
  expect_badge_and_overlay_fit(x, game, "6-size-640x480");

  // Fullscreen and back.
  XWindowFacts screen;
  screen.width = x.screen_width();
  screen.height = x.screen_height();
  if (under_manager()) {
    XConnection c;
    c.request_fullscreen(small->id, true);
    ASSERT_TRUE(wait_for("the game in fullscreen", [&] { return x.find(game, kGameTitle); },
                         [&](const auto& f) { return f && f->x == 0 && f->y == 0 && f->width == screen.width &&
                                                     f->height == screen.height; }));
  } else {
    ASSERT_TRUE(change_game(x, game, screen, true));
  }
  expect_badge_and_overlay_fit(x, game, "7-fullscreen");
  if (under_manager()) {
    XConnection c;
    c.request_fullscreen(small->id, false);
    ASSERT_TRUE(wait_for("the game out of fullscreen", [&] { return x.find(game, kGameTitle); },
                         [&](const auto& f) { return f && f->viewable && f->width == 640 && f->height == 480; }));
  } else {
    // The game takes its smaller size where it is: the badge moves and
    // shrinks at once, while the overlay's showing has it hidden.
    ASSERT_TRUE(change_game(x, game, *small, false));
  }
  expect_badge_and_overlay_fit(x, game, "8-left-fullscreen");
}

// A fullscreen game in front never covers the overlay or the badge: not when
// the hotkey opens the overlay, nor when the player comes back from the
// launcher and the overlay is shown again.
TEST_P(OverlayTest, AFullscreenGameKeepsTheOverlayAndTheBadgeAboveIt) {
  XDisplay x;
  const pid_t launcher = launcher_pid();
  std::optional<XWindowFacts> game_window;
  const pid_t game = launch_game(x, game_window);
  ASSERT_GT(game, 0);
  XWindowFacts screen;
  screen.width = x.screen_width();
  screen.height = x.screen_height();
  ASSERT_TRUE(x.focus(game_window->id));
  XConnection c;
  if (under_manager()) {
    c.request_fullscreen(game_window->id, true);
    game_window = wait_for("the game in fullscreen", [&] { return x.find(game, kGameTitle); },
                           [&](const auto& f) { return same_place(f, screen); });
  } else {
    game_window = change_game(x, game, screen, true);
  }
  ASSERT_TRUE(same_place(game_window, screen));
  const unsigned long game_id = game_window->id;
  ASSERT_TRUE(x.focus(game_id));

  auto badge = wait_for("the badge over the fullscreen game", [&] { return x.find(launcher, kIndicatorTitle); },
                        [&](const auto& f) { return same_place(f, badge_for(screen)); });
  ASSERT_TRUE(same_place(badge, badge_for(screen)));
  EXPECT_TRUE(eventually([&] { return c.stacked_above(badge->id, game_id); })) << "the badge under the game";
  EXPECT_TRUE(eventually([&] { return !shows_mostly_the_game(x.grab_rgb(*badge)); })) << "the badge is not seen";

  auto overlay_seen = [&](const std::string& what) {
    auto overlay = wait_for(what, [&] { return x.find(launcher, kOverlayTitle); },
                            [&](const auto& f) { return same_place(f, screen); });
    ASSERT_TRUE(same_place(overlay, screen));
    EXPECT_TRUE(eventually([&] { return c.stacked_above(overlay->id, game_id); })) << what << ": under the game";
    EXPECT_TRUE(eventually([&] { return !shows_mostly_the_game(x.grab_rgb(middle_of(screen, 20))); }))
        << what << ": the screen shows the game";
  };
  press_hotkey();
  overlay_seen("the overlay over the fullscreen game");
  screenshot("9-fullscreen-overlay");

  // To the launcher and back to the game: the overlay is shown again, on top.
  auto main_window = x.find(launcher, kMainTitle);
  ASSERT_TRUE(main_window);
  ASSERT_TRUE(x.focus(main_window->id));
  wait_for("the overlay to hide while the game is behind", [&] { return x.find(launcher, kOverlayTitle); },
           [](const auto& f) { return f && !f->viewable; });
  ASSERT_TRUE(x.focus(game_id));
  overlay_seen("the overlay back over the fullscreen game");
  screenshot("10-fullscreen-overlay-again");

  // The next press closes what the player sees.
  press_hotkey();
  wait_for("the overlay to close", [&] { return x.find(launcher, kOverlayTitle); },
           [](const auto& f) { return f && !f->viewable; });
  wait_for("the badge back over the fullscreen game", [&] { return x.find(launcher, kIndicatorTitle); },
           [&](const auto& f) { return same_place(f, badge_for(screen)); });
  EXPECT_TRUE(eventually([&] { return c.stacked_above(badge->id, game_id); })) << "the badge under the game";
}

// A click in the launcher before the game comes to the front does not keep
// the overlay from the keyboard: the hotkey gives it the focus, and Escape
// closes it.
TEST_P(OverlayTest, TheOverlayTakesTheKeyboardAfterAClickInTheLauncher) {
  XDisplay x;
  const pid_t launcher = launcher_pid();
  std::optional<XWindowFacts> game_window;
  const pid_t game = launch_game(x, game_window);
  ASSERT_GT(game, 0);
  auto main_window = x.find_viewable(launcher, kMainTitle);
  ASSERT_TRUE(main_window);
  // An empty spot of the launcher's page, away from its buttons and the game.
  const int click_x = main_window->x + main_window->width - 30, click_y = main_window->y + main_window->height - 30;
  ASSERT_TRUE(run_tool({"xdotool", "mousemove", std::to_string(click_x), std::to_string(click_y), "click", "1"}));
  ASSERT_TRUE(x.focus(game_window->id));
  // The game's toolkit answers the focus change by taking the focus to a
  // window of its own; on a busy machine it can do that after the hotkey,
  // taking the keyboard from the overlay as it would from any window.
  ASSERT_TRUE(game_caught_up(*game_window));

  press_hotkey();
  auto overlay = wait_for("the overlay over the game", [&] { return x.find(launcher, kOverlayTitle); },
                          [&](const auto& f) {
                            if (auto now = x.find(game, kGameTitle)) game_window = now;
                            return same_place(f, *game_window);
                          });
  ASSERT_TRUE(same_place(overlay, *game_window));
  EXPECT_TRUE(eventually([&] { return x.focused() == overlay->id; })) << "the overlay never took the focus";
  // The player presses Escape once the overlay shows its content.
  ASSERT_TRUE(wait_overlay_content_shown());
  ASSERT_TRUE(run_tool({"xdotool", "key", "Escape"}));
  wait_for("Escape to close the overlay", [&] { return x.find(launcher, kOverlayTitle); },
           [](const auto& f) { return f && !f->viewable; });
  EXPECT_TRUE(eventually([&] { return x.focused() == game_window->id; })) << "the game to have the focus again";
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, OverlayTest,
                         ::testing::Values(PrivateDisplay::Manager::Bare, PrivateDisplay::Manager::Openbox),
                         [](const ::testing::TestParamInfo<PrivateDisplay::Manager>& param) {
                           return param.param == PrivateDisplay::Manager::Bare ? "NoManager" : "Openbox";
                         });

// The launcher at scale 2 (GDK_SCALE=2, as on a high-density screen), where
// one of the toolkit's units is two pixels.
class OverlayAtScaleTwoTest : public OverlayTest {
 protected:
  void SetUp() override {
    setenv("GDK_SCALE", "2", 1);
    OverlayTest::SetUp();
  }
  void TearDown() override {
    OverlayTest::TearDown();
    unsetenv("GDK_SCALE");
  }
};

// Wherever the game lies, between two of the toolkit's units too, the badge
// sits in its corner and the overlay covers its client area exactly.
TEST_P(OverlayAtScaleTwoTest, TheOverlayCoversTheGameExactlyWhereverItLies) {
  XDisplay x;
  const pid_t launcher = launcher_pid();
  std::optional<XWindowFacts> game_window;
  const pid_t game = launch_game(x, game_window);
  ASSERT_GT(game, 0);
  XWindowFacts want = *game_window;
  want.width = 800;
  want.height = 600;
  ASSERT_TRUE(change_game(x, game, want, false));
  bool odd_x = false, odd_y = false;
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE(fmt::format("step {}", step));
    auto before = x.find(game, kGameTitle);
    ASSERT_TRUE(before);
    // A manager's frame shifts the client by its own amount: two neighbouring
    // places give it one odd place at least.
    ASSERT_TRUE(run_tool({"xdotool", "windowmove", std::to_string(before->id), std::to_string(201 + step),
                          std::to_string(151 + step)}));
    auto moved = wait_for("the game to move", [&] { return x.find(game, kGameTitle); },
                          [&](const auto& f) { return f && f->viewable && f->x != before->x && f->y != before->y; });
    ASSERT_TRUE(moved);
    odd_x = odd_x || moved->x % 2 != 0;
    odd_y = odd_y || moved->y % 2 != 0;
    ASSERT_TRUE(x.focus(moved->id)) << "the game never took the focus";
    auto badge = wait_for("the badge in the game's corner", [&] { return x.find(launcher, kIndicatorTitle); },
                          [&](const auto& f) {
                            if (auto now = x.find(game, kGameTitle)) moved = now;
                            return same_place(f, badge_for(*moved));
                          });
    EXPECT_TRUE(same_place(badge, badge_for(*moved))) << describe(badge) << " for the game at " << describe(moved);
    press_hotkey();
    auto overlay = wait_for("the overlay over the client area", [&] { return x.find(launcher, kOverlayTitle); },
                            [&](const auto& f) { return same_place(f, *moved); });
    EXPECT_TRUE(same_place(overlay, *moved)) << describe(overlay) << " over the game at " << describe(moved);
    screenshot(fmt::format("scale-2-{}", step));
    press_hotkey();
    wait_for("the overlay to close", [&] { return x.find(launcher, kOverlayTitle); },
             [](const auto& f) { return f && !f->viewable; });
  }
  EXPECT_TRUE(odd_x && odd_y) << "the game never lay at an odd place";
  invoke("kill_game");
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, OverlayAtScaleTwoTest,
                         ::testing::Values(PrivateDisplay::Manager::Bare, PrivateDisplay::Manager::Openbox),
                         [](const ::testing::TestParamInfo<PrivateDisplay::Manager>& param) {
                           return param.param == PrivateDisplay::Manager::Bare ? "NoManager" : "Openbox";
                         });

}  // namespace
}  // namespace vm::e2e
