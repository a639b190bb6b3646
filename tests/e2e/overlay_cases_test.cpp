// The overlay page in the real launcher over the windowed demo game, against
// the fake service: the hotkey (a real key press from xdotool) starts the
// friends and cases polls, a case opened in the overlay's own view reaches
// the service once with an "overlay_" key, Escape unmaps the window and the
// polls stop. The display runs xcompmgr, so the screenshot shows the
// translucent overlay over the game.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "devservice/auth_state.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/launch_demo_pack.hpp"
#include "devservice/social_routes.hpp"
#include "e2e/launcher_session.hpp"
#include "e2e/page_actions.hpp"
#include "e2e/x11_windows.hpp"
#include "support/compositor.hpp"
#include "support/private_display.hpp"

namespace vm::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devservice::DevService;
using test::Compositor;
using test::PrivateDisplay;
using test::run_tool;

constexpr const char* kUsername = "overlay-cases-tester";
constexpr const char* kPassword = "overlay-cases-pass";
// The page polls every 30 s; a loaded machine gets room on top.
constexpr auto kPollTimeout = 75s;

// Where the cases panel is stored to sit: inside the demo game's client area
// (798 x 575) and clear of the dock along its bottom edge.
constexpr const char* kStoredCasesPos = R"({"x":16,"y":12})";
constexpr const char* kStoredCasesSize = R"({"w":760,"h":460})";

class OverlayCasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = std::make_unique<PrivateDisplay>(PrivateDisplay::Manager::Bare, "1280x800x24");
    compositor_ = std::make_unique<Compositor>();
    ASSERT_TRUE(compositor_->running());
    ASSERT_TRUE(devservice::put_demo_pack(service_));
    service_.auth().add_account(devservice::Account{kUsername, kPassword, std::nullopt, "u-3101",
                                                    "7c2a3d4e-5f60-4b7c-9d8e-0f1a2b3c4d5e", "cases@vornmarch.test",
                                                    true, "user", false, std::nullopt});
    auto started = service_.start(47801, 47802);
    ASSERT_TRUE(started) << started.error();
    session_ = std::make_unique<LauncherSession>(nullptr, std::filesystem::path(), /*composited=*/true);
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
    compositor_.reset();
    display_.reset();
  }

  WebDriverClient& driver() { return session_->driver(); }

  Json invoke(const std::string& command, Json args = Json::object()) {
    Json answer = invoke_over_channel(driver(), command, std::move(args));
    EXPECT_TRUE(answer.value("ok", false)) << command << ": " << answer.dump();
    return answer.value("value", Json());
  }

  std::size_t friends_polls() const { return service_.count("GET", "/friends/online"); }
  std::size_t cases_polls() const { return service_.count("GET", "/cases/overlay"); }

  // Switches the driver to the browsing context whose page runs under the
  // "overlay" label; false when the driver lists none.
  bool switch_to_overlay_view() {
    main_view_ = driver().window_handle();
    for (const auto& handle : driver().window_handles()) {
      driver().switch_to_window(handle);
      if (driver().execute("return window.__VORN__ && window.__VORN__.label;") == Json("overlay")) return true;
    }
    driver().switch_to_window(main_view_);
    return false;
  }

  std::string main_view_;

  std::unique_ptr<PrivateDisplay> display_;
  std::unique_ptr<Compositor> compositor_;
  DevService service_;
  std::unique_ptr<LauncherSession> session_;
  int game_fd_ = -1;
};

TEST_F(OverlayCasesTest, HotkeyPollsOpensACaseOnceAndEscapeStopsThePolls) {
  XDisplay x;
  const pid_t launcher = session_->launcher_pid();
  invoke("auth_login", {{"username", kUsername}, {"password", kPassword}});
  // The panels' geometry is stored in the page storage the windows share.
  driver().execute(fmt::format("localStorage.setItem('vorn-overlay-cases-pos', {});"
                               "localStorage.setItem('vorn-overlay-cases-size', {});",
                               Json(kStoredCasesPos).dump(), Json(kStoredCasesSize).dump()));
  invoke("download_java", {{"version", 17}});
  invoke("download_pack", {{"packId", devservice::kDemoPackId}});
  invoke("launch_game", {{"packId", devservice::kDemoPackId}, {"ramMb", 1024}});
  const pid_t game = java_child_of(launcher);
  ASSERT_GT(game, 0);
  game_fd_ = static_cast<int>(syscall(SYS_pidfd_open, game, 0));

  auto game_window = x.wait_viewable(game, kGameTitle, kWindowTimeout);
  ASSERT_TRUE(game_window);
  ASSERT_TRUE(x.focus(game_window->id));

  // Nothing polls before the overlay is shown.
  EXPECT_EQ(friends_polls(), 0u);
  EXPECT_EQ(cases_polls(), 0u);

  ASSERT_TRUE(run_tool({"xdotool", "key", "shift+Tab"}));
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
  overlay_page.wait_until("the reel to come to rest",
                          "return document.querySelector('[data-testid=case-reel][data-status=done]');");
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
  const fs::path shot = fs::path(VM_TEST_ARTIFACTS_DIR) / "e2e-overlay-cases-over-game.png";
  fs::create_directories(shot.parent_path());
  EXPECT_TRUE(run_tool({"import", "-window", "root", shot.string()})) << shot;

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

  driver().switch_to_window(main_view_);
  invoke("kill_game");
}

}  // namespace
}  // namespace vm::e2e
