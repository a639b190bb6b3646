// How quickly the overlay comes at the hotkey, the first time after a game
// started and the times after, in the real launcher over the windowed demo
// game, with this machine's renderer, on a display of its own with a
// compositing manager (bench/overlay_opening_bench.sh).
//
// Each round launches the demo game (its start creates the overlay's windows
// afresh), waits a few seconds as a player would, then opens the overlay with
// the hotkey three times, closing it between. Each opening watches one pixel
// where only the backdrop lies over the game, from the press on: when it
// first changes, when it settles, and how many different values it shows on
// the way (its fade). Rounds run with the machine as it is, then with eight
// CPU burners; prints every opening and the medians.
// Usage: overlay_opening_bench [rounds each way] [seconds before the first press]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "devservice/auth_state.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/launch_demo_pack.hpp"
#include "e2e/launcher_session.hpp"
#include "e2e/x11_windows.hpp"
#include "real_app_bench.hpp"
#include "support/cpu_burners.hpp"
#include "support/private_display.hpp"

namespace {

using namespace std::chrono_literals;
using vm::Json;
using vm::bench::Compositor;
using vm::bench::invoke;
using vm::bench::load_average;
using vm::bench::median;
using vm::e2e::LauncherSession;
using vm::e2e::XDisplay;
using vm::e2e::XWindowFacts;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsername = "opening-bench";
constexpr const char* kPassword = "opening-bench-pass";
// Right of the friends panel, above the dock, amid a cell of the game's grid.
constexpr int kBackdropX = 620, kBackdropY = 220;
constexpr int kOpeningsPerLaunch = 3;

int green_at(XDisplay& x, const XWindowFacts& spot) {
  auto rgb = x.grab_rgb(spot);
  return rgb.size() >= 3 ? rgb[1] : -1;
}

struct Opening {
  double first_ms = -1;    // the pixel first changed
  double settled_ms = -1;  // its last change
  int values = 0;          // the different values it showed on the way
};

// Presses the hotkey and watches the pixel until it has not changed for 1.5 s.
Opening open_and_watch(XDisplay& x, const XWindowFacts& spot, int field) {
  Opening seen;
  if (!x.wait_default_hotkey_held()) throw std::runtime_error("the launcher never holds the hotkey");
  const auto pressed = Clock::now();
  if (!vm::test::run_tool({"xdotool", "key", "shift+Tab"})) throw std::runtime_error("hotkey");
  int last = field;
  auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - pressed).count(); };
  while (since() < 30000) {
    const int now = green_at(x, spot);
    if (now != last && now >= 0) {
      if (seen.first_ms < 0) seen.first_ms = since();
      seen.settled_ms = since();
      ++seen.values;
      last = now;
    }
    if (seen.first_ms >= 0 && since() - seen.settled_ms > 1500) break;
  }
  return seen;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int settle_s = argc > 2 ? std::max(0, std::atoi(argv[2])) : 3;
  try {
    vm::test::PrivateDisplay display(vm::test::PrivateDisplay::Manager::Bare, "1280x800x24");
    Compositor compositor;
    vm::devservice::DevService service;
    if (!vm::devservice::put_demo_pack(service)) throw std::runtime_error("demo pack");
    service.auth().add_account(vm::devservice::Account{kUsername, kPassword, std::nullopt, "u-3202",
                                                       "5e4d3c2b-1a0f-4e9d-8c7b-6a5f4e3d2c1b", "opening@vornmarch.test",
                                                       true, "user", false, std::nullopt});
    auto started = service.start(47801, 47802);
    if (!started) throw std::runtime_error(started.error());

    LauncherSession session(nullptr, {}, /*composited=*/true);
    session.driver().set_script_timeout(std::chrono::seconds(180));
    invoke(session, "auth_login", {{"username", kUsername}, {"password", kPassword}});
    invoke(session, "download_java", {{"version", 17}});
    invoke(session, "download_pack", {{"packId", vm::devservice::kDemoPackId}});
    XDisplay x;
    std::cout << "load average at start: " << load_average() << "\n";

    struct Series {
      std::string name;
      std::vector<double> first_ms, first_settled_ms, later_ms, later_settled_ms, first_values, later_values;
    };
    auto run_round = [&](Series& series, int round) {
      const vm::bench::DemoGame game = vm::bench::launch_demo_game(session, x);
      const int game_fd = game.pidfd;
      std::this_thread::sleep_for(std::chrono::seconds(settle_s));
      XWindowFacts spot = game.window;
      spot.x += kBackdropX;
      spot.y += kBackdropY;
      spot.width = spot.height = 1;
      const int field = green_at(x, spot);
      for (int i = 0; i < kOpeningsPerLaunch; ++i) {
        if (!x.focus(game.window.id)) throw std::runtime_error("the game's focus");
        const Opening o = open_and_watch(x, spot, field);
        std::cout << fmt::format("  {} round {} opening {}: first change {:.0f} ms, settled {:.0f} ms, {} values\n",
                                 series.name, round, i + 1, o.first_ms, o.settled_ms, o.values);
        std::cout.flush();
        auto& first = i == 0 ? series.first_ms : series.later_ms;
        auto& settled = i == 0 ? series.first_settled_ms : series.later_settled_ms;
        auto& values = i == 0 ? series.first_values : series.later_values;
        first.push_back(o.first_ms);
        settled.push_back(o.settled_ms);
        values.push_back(o.values);
        if (!vm::test::run_tool({"xdotool", "key", "shift+Tab"})) throw std::runtime_error("hotkey");
        if (!vm::e2e::eventually([&] { return !x.find_viewable(session.launcher_pid(), vm::e2e::kOverlayTitle); })) {
          throw std::runtime_error("the overlay did not close");
        }
        std::this_thread::sleep_for(1s);
      }
      invoke(session, "kill_game");
      if (game_fd >= 0) {
        siginfo_t info{};
        waitid(P_PIDFD, static_cast<id_t>(game_fd), &info, WEXITED | WNOWAIT);
        close(game_fd);
      }
      // The launcher closes the overlay's windows when it sees the game end.
      vm::e2e::eventually([&] { return !x.find(session.launcher_pid(), vm::e2e::kOverlayTitle); });
    };
    std::vector<Series> results;
    auto series = [&](const std::string& name) {
      Series s{name, {}, {}, {}, {}, {}, {}};
      for (int r = 1; r <= rounds; ++r) run_round(s, r);
      results.push_back(std::move(s));
    };
    series("as it is");
    {
      vm::test::CpuBurners burners(8);
      series("8 burners");
    }
    for (const auto& s : results) {
      std::cout << fmt::format(
          "{:>10}: first opening: first change {:.0f} ms, settled {:.0f} ms, {:.0f} values; later openings: first "
          "change {:.0f} ms, settled {:.0f} ms, {:.0f} values (medians)\n",
          s.name, median(s.first_ms), median(s.first_settled_ms), median(s.first_values), median(s.later_ms),
          median(s.later_settled_ms), median(s.later_values));
    }
    std::cout << "load average at end: " << load_average() << "\n";
    service.stop();
  } catch (const std::exception& e) {
    std::cerr << "overlay opening bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
