// The in-game overlay's cost in the real launcher over the windowed demo game,
// on a display of its own against the fake service (bench/overlay_bench.sh).
//
// Memory: the proportional set size (PSS, /proc/<pid>/smaps_rollup) of the
// launcher and its WebKit processes, the game's Java left out. Each round
// starts a fresh launcher and reads it signed in (the reference: the launcher
// alone), with the game running and both overlay windows created, and with
// both shown (the badge, then the overlay over the game).
// CPU: the launcher's CPU time (its process and its WebKit processes) over
// equal spans, interleaved: the game running with the badge shown (the
// follower passing every 300 ms) and the game ended (no follower).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "devservice/auth_state.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/launch_demo_pack.hpp"
#include "e2e/launcher_session.hpp"
#include "e2e/x11_windows.hpp"
#include "support/private_display.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vm::Json;
using vm::e2e::LauncherSession;

constexpr const char* kUsername = "overlay-bench";
constexpr const char* kPassword = "overlay-bench-pass";
constexpr const char* kGameTitle = "Vornmarch Demo Game";
constexpr const char* kOverlayTitle = "Vornmarch Overlay";
constexpr const char* kIndicatorTitle = "Vornmarch Overlay Indicator";
// Time for the web process to settle after a change before it is read.
constexpr auto kSettle = 4s;

constexpr const char* kInvokeScript = R"JS(
  const [cmd, args, done] = arguments;
  window.__VORN__.invoke(cmd, args).then(
    (value) => done({ ok: true, value: value === undefined ? null : value }),
    (error) => done({ ok: false, error: String(error) }));
)JS";

Json invoke(LauncherSession& session, const std::string& command, Json args = Json::object()) {
  Json answer = session.driver().execute_async(kInvokeScript, Json::array({command, std::move(args)}));
  if (!answer.value("ok", false)) throw std::runtime_error(command + ": " + answer.dump());
  return answer.value("value", Json());
}

std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> result;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const pid_t parent = vm::e2e::parent_of(pid);
    if (parent > 0) result[pid] = parent;
  }
  return result;
}

// The launcher and every process below it, the game's Java and its
// children left out.
std::vector<pid_t> launcher_tree(pid_t launcher) {
  const pid_t game = vm::e2e::java_child_of(launcher);
  const auto parent = parents();
  std::vector<pid_t> tree{launcher};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, p] : parent) {
      if (p == tree[i] && pid != game) tree.push_back(pid);
    }
  }
  return tree;
}

long pss_kib(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return 0;
}

double tree_pss_mib(pid_t launcher) {
  long total = 0;
  for (pid_t pid : launcher_tree(launcher)) total += pss_kib(pid);
  return static_cast<double>(total) / 1024.0;
}

// utime + stime of one process (all its threads), in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  // Fields from the state (3rd) on: utime is the 14th, stime the 15th.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::stod(field);
    if (n == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Cpu {
  double launcher = 0;  // the launcher's own process
  double tree = 0;      // with its WebKit processes
};

Cpu cpu_now(pid_t launcher) {
  Cpu c;
  c.launcher = cpu_seconds(launcher);
  for (pid_t pid : launcher_tree(launcher)) c.tree += cpu_seconds(pid);
  return c;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

bool run(const std::vector<std::string>& args) {
  if (!vm::test::run_tool(args)) {
    std::cerr << "failed: " << args.front() << "\n";
    return false;
  }
  return true;
}

class Bench {
 public:
  Bench() : display_(vm::test::PrivateDisplay::Manager::Bare, "1920x1080x24") {
    if (!vm::devservice::put_demo_pack(service_)) throw std::runtime_error("demo pack");
    service_.auth().add_account(vm::devservice::Account{kUsername, kPassword, std::nullopt, "u-3101",
                                                        "7c2f3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e",
                                                        "bench@vornmarch.test", true, "user", false, std::nullopt});
    auto started = service_.start(47801, 47802);
    if (!started) throw std::runtime_error(started.error());
    fs::create_directories(home_);
  }
  ~Bench() { service_.stop(); }

  // A launcher signed in, with Java and the demo pack in its (shared) HOME.
  std::unique_ptr<LauncherSession> start() {
    auto session = std::make_unique<LauncherSession>(nullptr, home_);
    session->driver().set_script_timeout(std::chrono::seconds(180));
    invoke(*session, "auth_login", {{"username", kUsername}, {"password", kPassword}});
    invoke(*session, "download_java", {{"version", 17}});
    invoke(*session, "download_pack", {{"packId", vm::devservice::kDemoPackId}});
    return session;
  }

  // The game launched and in front; its window's id.
  unsigned long launch(LauncherSession& session) {
    invoke(session, "launch_game", {{"packId", vm::devservice::kDemoPackId}, {"ramMb", 1024}});
    pid_t game = -1;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((game = vm::e2e::java_child_of(session.launcher_pid())) <= 0) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the game did not start");
      std::this_thread::sleep_for(50ms);
    }
    auto window = x_.wait_viewable(game, kGameTitle, 60s);
    if (!window) throw std::runtime_error("the game's window did not appear");
    if (!run({"xdotool", "windowfocus", std::to_string(window->id)})) throw std::runtime_error("focus");
    if (!x_.wait_viewable(session.launcher_pid(), kIndicatorTitle, 30s)) throw std::runtime_error("no badge");
    return window->id;
  }

  void end_game(LauncherSession& session) {
    invoke(session, "kill_game");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (vm::e2e::java_child_of(session.launcher_pid()) > 0) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the game did not end");
      std::this_thread::sleep_for(50ms);
    }
  }

  void open_overlay(LauncherSession& session) {
    if (!run({"xdotool", "key", "shift+Tab"})) throw std::runtime_error("hotkey");
    if (!x_.wait_viewable(session.launcher_pid(), kOverlayTitle, 30s)) throw std::runtime_error("no overlay");
  }

 private:
  vm::test::PrivateDisplay display_;
  vm::devservice::DevService service_;
  vm::test::TempDir dir_;
  fs::path home_ = dir_ / "home";
  vm::e2e::XDisplay x_;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int span_seconds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 30;
  const int spans = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
  try {
    std::cout << "load average at start: " << load_average() << "\n";
    Bench bench;

    std::cout << fmt::format("memory, PSS of the launcher and its WebKit processes (MiB), {} rounds:\n", rounds);
    std::vector<double> created, shown, created_ratio, shown_ratio;
    for (int r = 0; r < rounds; ++r) {
      auto session = bench.start();
      const pid_t launcher = session->launcher_pid();
      std::this_thread::sleep_for(kSettle);
      const double alone = tree_pss_mib(launcher);
      bench.launch(*session);  // the windows are created with the game; the badge shows
      std::this_thread::sleep_for(kSettle);
      const double with_windows = tree_pss_mib(launcher);
      bench.open_overlay(*session);
      std::this_thread::sleep_for(kSettle);
      const double with_overlay = tree_pss_mib(launcher);
      bench.end_game(*session);
      created.push_back(with_windows - alone);
      shown.push_back(with_overlay - alone);
      created_ratio.push_back(with_windows / alone);
      shown_ratio.push_back(with_overlay / alone);
      std::cout << fmt::format(
          "  round {}: alone {:.1f}, windows created and badge shown {:.1f} (+{:.1f}), overlay shown too {:.1f} "
          "(+{:.1f}); {} processes\n",
          r + 1, alone, with_windows, with_windows - alone, with_overlay, with_overlay - alone,
          launcher_tree(launcher).size());
    }
    std::cout << fmt::format("  median extra: {:.1f} MiB with the windows created, {:.1f} MiB with both shown"
                             " (goal <= 30 MiB); ratio to the launcher alone {:.3f} / {:.3f}\n",
                             median(created), median(shown), median(created_ratio), median(shown_ratio));

    std::cout << fmt::format("CPU of the launcher, {} spans of {} s each way, interleaved:\n", spans, span_seconds);
    auto session = bench.start();
    const pid_t launcher = session->launcher_pid();
    Cpu with_follower, without;
    double wall_with = 0, wall_without = 0;
    auto measure = [&](Cpu& total, double& wall) {
      const Cpu before = cpu_now(launcher);
      const auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(span_seconds));
      const Cpu after = cpu_now(launcher);
      wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      total.launcher += after.launcher - before.launcher;
      total.tree += after.tree - before.tree;
    };
    for (int s = 0; s < spans; ++s) {
      bench.launch(*session);
      std::this_thread::sleep_for(kSettle);
      measure(with_follower, wall_with);
      bench.end_game(*session);
      std::this_thread::sleep_for(kSettle);
      measure(without, wall_without);
    }
    auto per_minute = [](double cpu, double wall) { return cpu / wall * 60.0; };
    const double own_with = per_minute(with_follower.launcher, wall_with);
    const double own_without = per_minute(without.launcher, wall_without);
    const double tree_with = per_minute(with_follower.tree, wall_with);
    const double tree_without = per_minute(without.tree, wall_without);
    std::cout << fmt::format("  launcher process: {:.3f} s/min with the game and follower, {:.3f} s/min without\n",
                             own_with, own_without);
    std::cout << fmt::format("  with its WebKit processes: {:.3f} s/min with, {:.3f} s/min without\n", tree_with,
                             tree_without);
    std::cout << fmt::format("  ratio with / without: launcher {:.2f}, whole tree {:.2f}\n",
                             own_without > 0 ? own_with / own_without : 0.0,
                             tree_without > 0 ? tree_with / tree_without : 0.0);
    std::cout << fmt::format("  follower's share: {:.3f} s/min = {:.3f} % of one core (whole tree {:.3f} %;"
                             " goal <= 0.5 %)\n",
                             own_with - own_without, (own_with - own_without) / 60.0 * 100.0,
                             (tree_with - tree_without) / 60.0 * 100.0);
    std::cout << "load average at end: " << load_average() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "overlay bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
