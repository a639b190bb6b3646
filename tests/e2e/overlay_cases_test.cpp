// The overlay page in the real launcher over the windowed demo game, against
// the fake service: the hotkey (a real key press from xdotool) starts the
// friends and cases polls, a case opened in the overlay's own view reaches
// the service once with an "overlay_" key and its reel and result come into
// view in the game's small window, Escape unmaps the window and the polls
// stop. The display runs xcompmgr, so the screenshot shows the translucent
// overlay over the game.
#include <chrono>
#include <iostream>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "devservice/launch_demo_pack.hpp"
#include "devservice/social_routes.hpp"
#include "e2e/real_app_fixture.hpp"

namespace vm::e2e {
namespace {

using namespace std::chrono_literals;
using test::run_tool;

constexpr const char* kUsername = "overlay-cases-tester";
// The page polls every 30 s; a loaded machine gets room on top.
constexpr auto kPollTimeout = 75s;

// Where the cases panel is stored to sit: inside the demo game's client area
// (798 x 575) and clear of the dock along its bottom edge.
constexpr const char* kStoredCasesPos = R"({"x":16,"y":12})";
constexpr const char* kStoredCasesSize = R"({"w":760,"h":460})";

class OverlayCasesTest : public RealAppTest {
 protected:
  void SetUp() override {
    RealAppOptions options;
    options.compositor = true;
    options.player = player_account(kUsername, "overlay-cases-pass", "u-3101", "7c2a3d4e-5f60-4b7c-9d8e-0f1a2b3c4d5e",
                                    "cases@vornmarch.test");
    options.composited = true;
    options.artifact_prefix = "e2e-overlay-cases-";
    start(std::move(options));
  }

  std::size_t friends_polls() const { return service_.count("GET", "/friends/online"); }
  std::size_t cases_polls() const { return service_.count("GET", "/cases/overlay"); }
};

TEST_F(OverlayCasesTest, HotkeyPollsOpensACaseOnceAndEscapeStopsThePolls) {
  XDisplay x;
  const pid_t launcher = launcher_pid();
  sign_in();
  // The panels' geometry is stored in the page storage the windows share.
  driver().execute(fmt::format("localStorage.setItem('vorn-overlay-cases-pos', {});"
                               "localStorage.setItem('vorn-overlay-cases-size', {});",
                               Json(kStoredCasesPos).dump(), Json(kStoredCasesSize).dump()));
  auto game_window = start_game(x);
  ASSERT_TRUE(game_window);
  ASSERT_TRUE(x.focus(game_window->id));

  // Nothing polls before the overlay is shown.
  EXPECT_EQ(friends_polls(), 0u);
  EXPECT_EQ(cases_polls(), 0u);

  press_hotkey();
  auto overlay = x.wait_viewable(launcher, kOverlayTitle, kWindowTimeout);
  ASSERT_TRUE(overlay);
  // Laid exactly over the game's client area.
  EXPECT_TRUE(eventually([&] {
    if (auto now = x.find_viewable(launcher, kOverlayTitle)) overlay = now;
    return overlay->x == game_window->x && overlay->y == game_window->y && overlay->width == game_window->width &&
           overlay->height == game_window->height;
  }))
      << "the overlay over the game: " << overlay->x << "," << overlay->y << " " << overlay->width << "x"
      << overlay->height;
  ASSERT_TRUE(service_.wait_for("GET", "/friends/online", 1, kWindowTimeout));
  ASSERT_TRUE(service_.wait_for("GET", "/cases/overlay", 1, kWindowTimeout));
  const auto first_poll = std::chrono::steady_clock::now();

  // The case is opened in the overlay's own view.
  ASSERT_TRUE(switch_to_overlay_view()) << "the driver lists no view under the overlay label";
  PageActions overlay_page(driver());
  overlay_page.press("the dock's cases button", "return document.querySelector('[data-testid=overlay-dock-cases]');");
  overlay_page.wait_until("the open button, enabled",
                          "return document.querySelector('[data-testid=case-open]:not([disabled])');");
  // The panel opens with a short scale-in: read its box once that has settled.
  overlay_page.wait_until("the cases panel at its stored geometry", R"JS(
    const r = document.querySelector('[data-testid=overlay-panel-cases]')?.getBoundingClientRect();
    return !!r && [r.x, r.y, r.width, r.height].join() === [16, 12, 760, 460].join();
  )JS");
  const std::int32_t balance_before = service_.state<devservice::SocialState>().balance(kUsername);
  overlay_page.press("open", "return document.querySelector('[data-testid=case-open]:not([disabled])');");
  ASSERT_TRUE(service_.wait_for("POST", fmt::format("/cases/{}/open", devservice::kDemoCaseId), 1, kWindowTimeout));
  // In the game's small window the panel's detail column scrolls: the spin
  // and then its result are brought into view.
  overlay_page.wait_until("the reel in view while it spins", R"JS(
    const reel = document.querySelector('[data-testid=case-reel]');
    const view = document.querySelector('[data-testid=case-detail]')?.getBoundingClientRect();
    if (!reel || !view || !['spinning', 'done'].includes(reel.dataset.status)) return false;
    const r = reel.getBoundingClientRect();
    return r.top >= view.top - 0.5 && r.bottom <= view.bottom + 0.5;
  )JS");
  overlay_page.wait_until("the reel to come to rest",
                          "return document.querySelector('[data-testid=case-reel][data-status=done]');");
  overlay_page.wait_until("the result in view once it has grown in", R"JS(
    const result = document.querySelector('[data-testid=case-result]');
    const view = document.querySelector('[data-testid=case-detail]')?.getBoundingClientRect();
    if (!result || !view || result.getAnimations().length > 0) return false;
    const r = result.getBoundingClientRect();
    return r.top >= view.top - 0.5 && r.bottom <= view.bottom + 0.5;
  )JS");
  const auto openings = service_.requests("POST", fmt::format("/cases/{}/open", devservice::kDemoCaseId));
  ASSERT_EQ(openings.size(), 1u);
  auto body = openings[0].json();
  ASSERT_TRUE(body) << openings[0].body;
  EXPECT_EQ(body->value("pack_id", ""), devservice::kDemoPackId);
  EXPECT_EQ(body->value("idempotency_key", "").rfind("overlay_", 0), 0u) << openings[0].body;
  auto& social = service_.state<devservice::SocialState>();
  const auto kept = social.openings(kUsername);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.front().idempotency_key, body->value("idempotency_key", ""));
  const std::int32_t price = kept.front().record.value("price_giros", 0);
  EXPECT_GT(price, 0);
  EXPECT_EQ(social.balance(kUsername), balance_before - price);
  overlay_page.wait_until("the new balance in the dock",
                          fmt::format("return document.querySelector('[data-testid=overlay-dock-cases-sub]')"
                                      "?.textContent === {};",
                                      Json(std::to_string(balance_before - price)).dump()));
  EXPECT_EQ(service_.count("POST", fmt::format("/cases/{}/open", devservice::kDemoCaseId)), 1u);

  // The screen under the compositor: the game shows through the overlay.
  screenshot("over-game");

  // The next poll comes about 30 s after the first.
  ASSERT_TRUE(service_.wait_for("GET", "/friends/online", 2, kPollTimeout));
  EXPECT_GT(std::chrono::steady_clock::now() - first_poll, 20s);
  // Two polls and the fetch after the opening.
  EXPECT_TRUE(service_.wait_for("GET", "/cases/overlay", 3, kWindowTimeout)) << cases_polls();

  // Escape: the content goes at once, the window a moment later.
  // The overlay took the focus when it was shown; the opening and the wait
  // since may have moved it, so the key goes to the overlay on purpose.
  ASSERT_TRUE(x.focus(overlay->id)) << "the overlay cannot take the focus";
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_tool({"xdotool", "key", "Escape"}));
  ASSERT_TRUE(eventually([&] { return !x.find_viewable(launcher, kOverlayTitle); }));
  const auto unmapped_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed).count();
  RecordProperty("escape_to_unmapped_ms", static_cast<int>(unmapped_ms));
  std::cout << "Escape to unmapped: " << unmapped_ms << " ms\n";
  EXPECT_GE(unmapped_ms, 220) << "close_overlay waits for the page's exit";

  // Hidden, the overlay polls nothing.
  const std::size_t friends_after = friends_polls(), cases_after = cases_polls();
  EXPECT_FALSE(service_.wait_for("GET", "/friends/online", friends_after + 1, 40s));
  EXPECT_EQ(cases_polls(), cases_after);

  switch_to_main_view();
  invoke("kill_game");
}

}  // namespace
}  // namespace vm::e2e
