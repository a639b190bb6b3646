// How the overlay is drawn over the game, read from the screen of a display
// with a compositing manager: the real launcher over the windowed demo game
// (a light field), the hotkey pressed with xdotool. The see-through backdrop
// under both of WebKit's renderers: its default one, and the one without
// accelerated compositing that WEBKIT_DISABLE_DMABUF_RENDERER selects (also
// WebKit's fallback where the DMA-BUF renderer cannot run). Pixels only;
// nothing about how long anything takes is asserted.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/real_app_fixture.hpp"

#include <X11/Xlib.h>

namespace vm::e2e {
namespace {

using namespace std::chrono_literals;
using test::run_tool;

enum class Renderer { Default, NoCompositing };

// A point of the overlay where only the backdrop lies over the game: right of
// the friends panel, above the dock, clear of the frame's edge lines and
// amid a cell of the game's grid.
constexpr int kBackdropX = 620, kBackdropY = 220;

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

Rgb pixel_at(const std::vector<unsigned char>& rgb, int width, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  if (i + 2 >= rgb.size()) return {};
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

// Every map and unmap of a top-level window on the display from its
// creation on, read from the server's own notices, so none is missed however
// briefly a window is shown.
class TopLevelMaps {
 public:
  TopLevelMaps() : d_(XOpenDisplay(nullptr)) {
    if (!d_) return;
    XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
    XSync(d_, False);
  }
  ~TopLevelMaps() {
    if (d_) XCloseDisplay(d_);
  }
  TopLevelMaps(const TopLevelMaps&) = delete;
  TopLevelMaps& operator=(const TopLevelMaps&) = delete;

  // "map" and "unmap", in order, of `window` so far.
  std::vector<std::string> of(unsigned long window) {
    if (!d_) return {"no display"};
    XSync(d_, False);
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      // A client that withdraws its window also sends a notice of its own.
      if (e.xany.send_event) continue;
      if (e.type == MapNotify) seen_.emplace_back(e.xmap.window, "map");
      if (e.type == UnmapNotify) seen_.emplace_back(e.xunmap.window, "unmap");
    }
    std::vector<std::string> own;
    for (const auto& [id, what] : seen_) {
      if (id == window) own.push_back(what);
    }
    return own;
  }

 private:
  Display* d_;
  std::vector<std::pair<unsigned long, std::string>> seen_;
};

class OverlayDrawing : public RealAppTest {
 protected:
  void start(Renderer renderer) {
    RealAppOptions options;
    options.compositor = true;
    options.player = player_account("overlay-drawing-tester", "overlay-drawing-pass", "u-3201",
                                    "8d3b4e5f-6071-4c8d-8e9f-1a2b3c4d5e6f", "drawing@vornmarch.test");
    options.composited = renderer == Renderer::Default;
    options.artifact_prefix = "e2e-overlay-drawing-";
    RealAppTest::start(std::move(options));
  }

  // Signs in, launches the demo game and gives it the focus; answers its window.
  std::optional<XWindowFacts> launch_game(XDisplay& x) {
    sign_in();
    auto window = start_game(x);
    if (window && !x.focus(window->id)) return std::nullopt;
    return window;
  }

  // The overlay page has drawn its backdrop at rest: fully faded in, and two
  // frames painted since.
  void wait_for_backdrop_at_rest() {
    page().wait_until("the backdrop at rest", R"JS(
      const b = document.querySelector('[data-testid=overlay-backdrop]');
      return !!b && getComputedStyle(b).opacity === '1' && b.getAnimations().length === 0;
    )JS");
    driver().execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
    )JS");
  }

  // What the screen shows at a point of the overlay once two grabs in a row agree.
  Rgb steady_pixel(XDisplay& x, const XWindowFacts& overlay, int px, int py) {
    XWindowFacts spot = overlay;
    spot.x += px;
    spot.y += py;
    spot.width = spot.height = 1;
    Rgb last{-1, -1, -1}, now;
    EXPECT_TRUE(eventually([&] {
      auto rgb = x.grab_rgb(spot);
      now = pixel_at(rgb, 1, 0, 0);
      const bool same = now == last;
      last = now;
      return same;
    }));
    return now;
  }
};

// The light field seen through the backdrop's dark tint: darker than the
// game, yet far from black (a backdrop drawn twice over itself is below the
// lower bound).
bool see_through(const Rgb& seen, const Rgb& game) { return seen.g < game.g && seen.g > game.g / 3; }

std::string describe(const Rgb& c) { return fmt::format("{},{},{}", c.r, c.g, c.b); }

class OverlayBackdrop : public OverlayDrawing, public ::testing::WithParamInterface<Renderer> {
 protected:
  // The backdrop's point comes to show the game through the tint, and still
  // does once the page has drawn two more frames.
  void expect_settles_see_through(XDisplay& x, const XWindowFacts& overlay, const Rgb& field, const std::string& when) {
    Rgb seen;
    EXPECT_TRUE(eventually([&] {
      seen = steady_pixel(x, overlay, kBackdropX, kBackdropY);
      return see_through(seen, field);
    })) << when << ": the game does not show through the backdrop: " << describe(seen) << " over "
        << describe(field);
    wait_for_backdrop_at_rest();
    seen = steady_pixel(x, overlay, kBackdropX, kBackdropY);
    EXPECT_TRUE(see_through(seen, field)) << when << ", later: " << describe(seen) << " over " << describe(field);
  }
};

TEST_P(OverlayBackdrop, StaysSeeThroughOverTheGame) {
  start(GetParam());
  if (HasFatalFailure()) return;
  XDisplay x;
  const pid_t launcher = launcher_pid();
  TopLevelMaps maps;
  auto game = launch_game(x);
  ASSERT_TRUE(game);
  const Rgb field = steady_pixel(x, *game, kBackdropX, kBackdropY);
  ASSERT_GT(field.g, 150) << "the demo game's light field";

  // Before the first press the overlay is shown once over the game, unseen,
  // and hidden again; the game keeps the focus and its look.
  // (Its X window is made when it is first shown.)
  const std::vector<std::string> shown_once{"map", "unmap"};
  std::vector<std::string> seen;
  EXPECT_TRUE(eventually([&] {
    auto overlay = x.find(launcher, kOverlayTitle);
    if (overlay) seen = maps.of(overlay->id);
    return seen == shown_once;
  })) << "the overlay's maps before the first press: " << fmt::format("{}", fmt::join(seen, ", "));
  EXPECT_EQ(x.focused(), game->id);
  EXPECT_EQ(steady_pixel(x, *game, kBackdropX, kBackdropY), field);

  press_hotkey();
  auto overlay = x.wait_viewable(launcher, kOverlayTitle, kWindowTimeout);
  ASSERT_TRUE(overlay);
  ASSERT_TRUE(switch_to_overlay_view());
  wait_for_backdrop_at_rest();
  const std::string renderer = GetParam() == Renderer::Default ? "default" : "no-compositing";
  expect_settles_see_through(x, *overlay, field, "first opening");
  screenshot(renderer + "-1-open");

  // Closed and opened again at once: what was drawn before is not drawn over.
  press_hotkey();
  ASSERT_TRUE(eventually([&] { return !x.find_viewable(launcher, kOverlayTitle); }));
  ASSERT_TRUE(x.focus(game->id));
  press_hotkey();
  overlay = x.wait_viewable(launcher, kOverlayTitle, kWindowTimeout);
  ASSERT_TRUE(overlay);
  page().wait_until("the overlay shown again",
                                   "return document.querySelector('[data-testid=overlay-root]')?.dataset.visible "
                                   "=== 'true';");
  wait_for_backdrop_at_rest();
  expect_settles_see_through(x, *overlay, field, "second opening");
  screenshot(renderer + "-2-reopened");

  switch_to_main_view();
  invoke("kill_game");
}

INSTANTIATE_TEST_SUITE_P(Renderers, OverlayBackdrop, ::testing::Values(Renderer::Default, Renderer::NoCompositing),
                         [](const ::testing::TestParamInfo<Renderer>& param) {
                           return param.param == Renderer::Default ? "Default" : "NoCompositing";
                         });

}  // namespace
}  // namespace vm::e2e
