// The case reel's frame rate in the real overlay window over the windowed demo
// game, with this machine's renderer, on a display of its own with a
// compositing manager (bench/reel_bench.sh).
//
// The launcher signs in, launches the demo game, opens the overlay with the
// hotkey and its cases panel; then a case is opened again and again, each
// spin counted in the overlay's own page: the frames in which the reel's
// strip has moved, over the time from its first move to its last. Spins are
// run with the machine as it is, then with eight CPU burners, then as it is
// again; prints every spin and the medians.
// Usage: reel_bench [spins each way]. VM_REEL_BENCH_CSS=text adds a style
// sheet to the overlay's page before the spins, to see what a look costs.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "devservice/auth_state.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/launch_demo_pack.hpp"
#include "devservice/social_routes.hpp"
#include "e2e/launcher_session.hpp"
#include "e2e/page_actions.hpp"
#include "e2e/x11_windows.hpp"
#include "real_app_bench.hpp"
#include "support/cpu_burners.hpp"
#include "support/private_display.hpp"

namespace {

using namespace std::chrono_literals;
using vm::Json;
using vm::e2e::LauncherSession;
using vm::e2e::PageActions;
using vm::bench::Compositor;
using vm::bench::invoke;
using vm::bench::load_average;
using vm::bench::median;

constexpr const char* kUsername = "reel-bench";
constexpr const char* kPassword = "reel-bench-pass";
// The cases panel inside the demo game's 800 x 600, as a player would place it.
constexpr const char* kCasesPos = R"({"x":16,"y":12})";
constexpr const char* kCasesSize = R"({"w":760,"h":540})";

// Counts, on every frame the page draws, whether the strip moved since the
// last one; answers {frames, ms} once the reel has come to rest.
constexpr const char* kCountSpin = R"JS(
  const done = arguments[0];
  const strip = () => document.querySelector('[data-testid=reel-strip]');
  const status = () => document.querySelector('[data-testid=case-reel]')?.getAttribute('data-status');
  let last = null, frames = 0, first = 0, end = 0, sawSpin = false;
  const look = (now) => {
    const element = strip();
    const at = element ? getComputedStyle(element).transform : null;
    if (status() === 'spinning') sawSpin = true;
    if (sawSpin && at !== last && last !== null) {
      if (frames === 0) first = now;
      frames += 1;
      end = now;
    }
    last = at;
    if (sawSpin && status() === 'done') return done({ frames, ms: end - first });
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
)JS";

}  // namespace

int main(int argc, char** argv) {
  const int spins = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  try {
    vm::test::PrivateDisplay display(vm::test::PrivateDisplay::Manager::Bare, "1280x800x24");
    Compositor compositor;
    vm::devservice::DevService service;
    if (!vm::devservice::put_demo_pack(service)) throw std::runtime_error("demo pack");
    service.auth().add_account(vm::devservice::Account{kUsername, kPassword, std::nullopt, "u-3201",
                                                       "4d3c2b1a-0f9e-4d8c-8b7a-6f5e4d3c2b1a", "reel@vornmarch.test",
                                                       true, "user", false, std::nullopt});
    service.state<vm::devservice::SocialState>().set_balance(kUsername, 1'000'000);
    auto started = service.start(47801, 47802);
    if (!started) throw std::runtime_error(started.error());

    LauncherSession session(nullptr, {}, /*composited=*/true);
    session.driver().set_script_timeout(std::chrono::seconds(180));
    invoke(session, "auth_login", {{"username", kUsername}, {"password", kPassword}});
    session.driver().execute(fmt::format("localStorage.setItem('vorn-overlay-cases-pos', {});"
                                         "localStorage.setItem('vorn-overlay-cases-size', {});",
                                         Json(kCasesPos).dump(), Json(kCasesSize).dump()));
    invoke(session, "download_java", {{"version", 17}});
    invoke(session, "download_pack", {{"packId", vm::devservice::kDemoPackId}});
    vm::e2e::XDisplay x;
    const vm::bench::DemoGame game = vm::bench::launch_demo_game(session, x);
    const int game_fd = game.pidfd;
    if (!x.wait_default_hotkey_held()) throw std::runtime_error("the launcher never holds the hotkey");
    if (!vm::test::run_tool({"xdotool", "key", "shift+Tab"})) throw std::runtime_error("hotkey");
    if (!x.wait_viewable(session.launcher_pid(), vm::e2e::kOverlayTitle, 30s)) throw std::runtime_error("no overlay");

    bool found = false;
    for (const auto& handle : session.driver().window_handles()) {
      session.driver().switch_to_window(handle);
      if (session.driver().execute("return window.__VORN__ && window.__VORN__.label;") == vm::e2e::Json("overlay")) {
        found = true;
        break;
      }
    }
    if (!found) throw std::runtime_error("no overlay view");
    if (const char* css = std::getenv("VM_REEL_BENCH_CSS"); css && *css) {
      session.driver().execute("const s = document.createElement('style'); s.textContent = arguments[0];"
                               "document.head.appendChild(s);",
                               vm::e2e::Json::array({css}));
    }
    PageActions page(session.driver());
    page.press("the dock's cases button", "return document.querySelector('[data-testid=overlay-dock-cases]');");
    const std::string enabled = "return document.querySelector('[data-testid=case-open]:not([disabled])');";
    page.wait_until("the open button", enabled);
    std::cout << fmt::format("reel width {} px; load average at start: {}\n",
                             session.driver().execute("return document.querySelector('[data-testid=case-reel]')"
                                                      ".clientWidth;").dump(),
                             load_average());

    auto spin = [&] {
      page.wait_until("the open button", enabled);
      page.press("open", enabled);
      Json counted = session.driver().execute_async(kCountSpin);
      const double frames = counted.value("frames", 0.0), ms = counted.value("ms", 0.0);
      return std::pair{frames, ms > 0 ? frames / (ms / 1000.0) : 0.0};
    };
    std::vector<std::pair<std::string, std::vector<double>>> results;
    spin();  // the first spin builds the strip's cards: not counted
    auto series = [&](const std::string& name) {
      std::vector<double> fps;
      for (int i = 0; i < spins; ++i) {
        const auto [frames, rate] = spin();
        std::cout << fmt::format("  {} spin {}: {:.0f} frames, {:.1f} frames a second\n", name, i + 1, frames, rate);
        std::cout.flush();
        fps.push_back(rate);
      }
      results.emplace_back(name, fps);
    };
    series("as it is");
    {
      vm::test::CpuBurners burners(8);
      series("8 burners");
    }
    series("as it is again");
    for (const auto& [name, fps] : results) {
      std::cout << fmt::format("{:>15}: median {:.1f} frames a second\n", name, median(fps));
    }
    std::cout << "load average at end: " << load_average() << "\n";
    if (game_fd >= 0) {
      syscall(SYS_pidfd_send_signal, game_fd, SIGKILL, nullptr, 0);
      close(game_fd);
    }
    service.stop();
  } catch (const std::exception& e) {
    std::cerr << "reel bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
