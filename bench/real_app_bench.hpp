#pragma once
// What the benchmarks of the real launcher over the demo game share: a
// compositing manager on the bench's display, commands over the page channel,
// the demo game launched and focused, medians and the load average.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "devservice/launch_demo_pack.hpp"
#include "e2e/launcher_session.hpp"
#include "e2e/x11_windows.hpp"
#include "packs_bench_util.hpp"
#include "support/compositor.hpp"

namespace vm::bench {

using test::Compositor;

inline Json invoke(e2e::LauncherSession& session, const std::string& command, Json args = Json::object()) {
  Json answer = e2e::invoke_over_channel(session.driver(), command, std::move(args));
  if (!answer.value("ok", false)) throw std::runtime_error(command + ": " + answer.dump());
  return answer.value("value", Json());
}

struct DemoGame {
  pid_t pid = -1;
  int pidfd = -1;  // the caller's to close
  e2e::XWindowFacts window;
};

// Launches the demo pack (installed already) and gives the game's window the focus.
inline DemoGame launch_demo_game(e2e::LauncherSession& session, e2e::XDisplay& x) {
  using namespace std::chrono_literals;
  invoke(session, "launch_game", {{"packId", devservice::kDemoPackId}, {"ramMb", 1024}});
  DemoGame game;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while ((game.pid = e2e::java_child_of(session.launcher_pid())) <= 0) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the game did not start");
    std::this_thread::sleep_for(50ms);
  }
  game.pidfd = static_cast<int>(syscall(SYS_pidfd_open, game.pid, 0));
  auto window = x.wait_viewable(game.pid, e2e::kGameTitle, 60s);
  if (!window || !x.focus(window->id)) throw std::runtime_error("the game's window");
  game.window = *window;
  return game;
}

inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

}  // namespace vm::bench
