// The in-game overlay's cost in the real launcher over the windowed demo game,
// on a display of its own against the fake service (bench/overlay_bench.sh).
//
// Two launchers run side by side, each with its own HOME: A gets the game and
// the overlay, B stays alone as the reference, and both are read in turn.
// Memory: each launcher with its WebKit processes (the game's Java left out),
// from /proc/<pid>/smaps_rollup: USS (its private pages, what it adds to the
// machine) and PSS. Read with both alone, with the game in A and both overlay
// windows created (the badge shown), and with the overlay shown too.
// CPU: utime + stime of each launcher (its process, and with its WebKit
// processes) over the same spans, both alone and then with the game in A and
// the badge shown (the follower passing every 300 ms).
#include <time.h>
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
#include "platform/linux/x11_desktop.hpp"
#include "process_cpu.hpp"
#include "support/private_display.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vm::Json;
using vm::e2e::LauncherSession;
using vm::bench::process_cpu_seconds;
using vm::bench::launcher_tree;

constexpr const char* kUsername = "overlay-bench";
constexpr const char* kPassword = "overlay-bench-pass";
constexpr const char* kGameTitle = "Vornmarch Demo Game";
constexpr const char* kOverlayTitle = "Vornmarch Overlay";
constexpr const char* kIndicatorTitle = "Vornmarch Overlay Indicator";
// Time for the web process to settle after a change before it is read.
constexpr auto kSettle = 4s;

Json invoke(LauncherSession& session, const std::string& command, Json args = Json::object()) {
  Json answer = vm::e2e::invoke_over_channel(session.driver(), command, std::move(args));
  if (!answer.value("ok", false)) throw std::runtime_error(command + ": " + answer.dump());
  return answer.value("value", Json());
}

struct Memory {
  double pss = 0;  // MiB, shared pages split among the processes that map them
  double uss = 0;  // MiB, pages of these processes alone (Private_Clean + Private_Dirty)
};

Memory process_memory(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  std::string key;
  Memory m;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:" && in >> value) m.pss += static_cast<double>(value) / 1024.0;
    if ((key == "Private_Clean:" || key == "Private_Dirty:") && in >> value) m.uss += static_cast<double>(value) / 1024.0;
    std::string rest;
    std::getline(in, rest);
  }
  return m;
}

Memory tree_memory(pid_t launcher) {
  Memory total;
  for (pid_t pid : launcher_tree(launcher)) {
    const Memory m = process_memory(pid);
    total.pss += m.pss;
    total.uss += m.uss;
  }
  return total;
}

// CPU seconds of each thread of `pid` by thread id, with its name.
std::map<std::string, std::pair<std::string, double>> thread_cpu(pid_t pid) {
  std::map<std::string, std::pair<std::string, double>> result;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    const std::string tid = entry.path().filename().string();
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    result[tid] = {name, vm::bench::stat_cpu_seconds(entry.path() / "stat")};
  }
  return result;
}

struct Cpu {
  double launcher = 0;  // the launcher's own process
  double tree = 0;      // with its WebKit processes
};

Cpu cpu_now(pid_t launcher) {
  Cpu c;
  c.launcher = process_cpu_seconds(launcher);
  for (pid_t pid : launcher_tree(launcher)) c.tree += process_cpu_seconds(pid);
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
  }
  ~Bench() { service_.stop(); }

  // A launcher signed in, with Java and the demo pack in its HOME (`which`:
  // one of two, so two launchers can run side by side).
  std::unique_ptr<LauncherSession> start(int which) {
    const fs::path home = dir_ / fmt::format("home-{}", which);
    fs::create_directories(home);
    auto session = std::make_unique<LauncherSession>(nullptr, home);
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
    if (!x_.wait_default_hotkey_held()) throw std::runtime_error("the launcher never holds the hotkey");
    if (!run({"xdotool", "key", "shift+Tab"})) throw std::runtime_error("hotkey");
    if (!x_.wait_viewable(session.launcher_pid(), kOverlayTitle, 30s)) throw std::runtime_error("no overlay");
  }

 private:
  vm::test::PrivateDisplay display_;
  vm::devservice::DevService service_;
  vm::test::TempDir dir_;
  vm::e2e::XDisplay x_;
};

// Both launchers read in turn a few times, a second apart; the medians.
std::pair<Memory, Memory> sample_both(pid_t a, pid_t b) {
  std::vector<double> a_pss, a_uss, b_pss, b_uss;
  for (int i = 0; i < 5; ++i) {
    const Memory ma = tree_memory(a), mb = tree_memory(b);
    a_pss.push_back(ma.pss);
    a_uss.push_back(ma.uss);
    b_pss.push_back(mb.pss);
    b_uss.push_back(mb.uss);
    std::this_thread::sleep_for(1s);
  }
  return {Memory{median(a_pss), median(a_uss)}, Memory{median(b_pss), median(b_uss)}};
}

std::string memory_line(const char* what, const std::pair<Memory, Memory>& m) {
  const auto& [a, b] = m;
  return fmt::format("    {}: USS {:.1f} vs {:.1f} ({:+.1f}, ratio {:.3f}); PSS {:.1f} vs {:.1f} ({:+.1f})\n", what,
                     a.uss, b.uss, a.uss - b.uss, a.uss / b.uss, a.pss, b.pss, a.pss - b.pss);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int span_seconds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 30;
  const int spans = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
  try {
    std::cout << "load average at start: " << load_average() << "\n";
    Bench bench;

    // Launcher A gets the game and the overlay; launcher B, started after it
    // (so A holds the hotkey), stays alone: both are read side by side.
    std::cout << fmt::format("memory of the launcher and its WebKit processes (MiB), A (game, overlay) vs B (alone), "
                             "{} rounds:\n",
                             rounds);
    std::vector<double> created, shown, created_ratio, shown_ratio;
    for (int r = 0; r < rounds; ++r) {
      auto a = bench.start(0);
      auto b = bench.start(1);
      const pid_t pa = a->launcher_pid(), pb = b->launcher_pid();
      std::this_thread::sleep_for(kSettle);
      const auto alone = sample_both(pa, pb);
      bench.launch(*a);  // the windows are created with the game; the badge shows
      std::this_thread::sleep_for(kSettle);
      const auto with_windows = sample_both(pa, pb);
      bench.open_overlay(*a);
      std::this_thread::sleep_for(kSettle);
      const auto with_overlay = sample_both(pa, pb);
      bench.end_game(*a);
      std::cout << fmt::format("  round {} ({} processes each):\n", r + 1, launcher_tree(pa).size());
      std::cout << memory_line("both alone", alone) << memory_line("A: windows created, badge shown", with_windows)
                << memory_line("A: overlay shown too", with_overlay);
      // Less what A and B differ by when both are alone.
      const double base = alone.first.uss - alone.second.uss;
      created.push_back(with_windows.first.uss - with_windows.second.uss - base);
      shown.push_back(with_overlay.first.uss - with_overlay.second.uss - base);
      created_ratio.push_back(with_windows.first.uss / with_windows.second.uss);
      shown_ratio.push_back(with_overlay.first.uss / with_overlay.second.uss);
    }
    std::cout << fmt::format("  median extra (USS, less the alone difference): {:.1f} MiB with the windows created, "
                             "{:.1f} MiB with both shown (goal <= 30 MiB); ratio A/B {:.3f} / {:.3f}\n",
                             median(created), median(shown), median(created_ratio), median(shown_ratio));

    std::cout << fmt::format("CPU time (s per minute), A vs B side by side: {} s both alone, then {} x {} s with the "
                             "game in A (badge shown, follower running):\n",
                             span_seconds, spans, span_seconds);
    auto a = bench.start(0);
    auto b = bench.start(1);
    const pid_t pa = a->launcher_pid(), pb = b->launcher_pid();
    std::this_thread::sleep_for(kSettle);
    struct Span {
      Cpu a, b;
      double wall = 0;
    };
    auto measure = [&](int seconds) {
      Span s;
      const Cpu a0 = cpu_now(pa), b0 = cpu_now(pb);
      const auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      const Cpu a1 = cpu_now(pa), b1 = cpu_now(pb);
      s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      s.a = Cpu{(a1.launcher - a0.launcher) / s.wall * 60, (a1.tree - a0.tree) / s.wall * 60};
      s.b = Cpu{(b1.launcher - b0.launcher) / s.wall * 60, (b1.tree - b0.tree) / s.wall * 60};
      return s;
    };
    auto line = [](const char* what, const Span& s) {
      return fmt::format("    {}: launcher process {:.3f} vs {:.3f} ({:+.3f}); with WebKit {:.3f} vs {:.3f} ({:+.3f})\n",
                         what, s.a.launcher, s.b.launcher, s.a.launcher - s.b.launcher, s.a.tree, s.b.tree,
                         s.a.tree - s.b.tree);
    };
    // The main thread's own time (the follower's passes run there) in the
    // same launcher without and with the game: the closest figure to the
    // follower alone, as A's other threads carry the game's output and the
    // session's own work.
    auto main_thread_rate = [&](const auto& before, const auto& after, double wall) {
      const std::string tid = std::to_string(pa);
      auto was = before.find(tid);
      auto now = after.find(tid);
      if (was == before.end() || now == after.end()) return 0.0;
      return (now->second.second - was->second.second) / wall * 60;
    };
    const auto alone_threads_before = thread_cpu(pa);
    const Span alone = measure(span_seconds);
    const double main_alone = main_thread_rate(alone_threads_before, thread_cpu(pa), alone.wall);
    std::cout << line("both alone", alone);
    std::cout << fmt::format("      A's main thread alone: {:.3f} s/min\n", main_alone);
    bench.launch(*a);
    std::this_thread::sleep_for(kSettle);
    std::vector<double> own, tree, ratio, main_extra;
    for (int s = 0; s < spans; ++s) {
      const auto threads_before = thread_cpu(pa);
      const Span with = measure(span_seconds);
      // Where A's own time went, by thread (the follower's pass runs on the main thread).
      std::string busiest;
      std::vector<std::pair<double, std::string>> by_thread;
      for (const auto& [tid, now] : thread_cpu(pa)) {
        auto was = threads_before.find(tid);
        const double spent = now.second - (was == threads_before.end() ? 0.0 : was->second.second);
        if (spent > 0) by_thread.emplace_back(spent / with.wall * 60, fmt::format("{} ({})", now.first, tid));
      }
      std::sort(by_thread.rbegin(), by_thread.rend());
      main_extra.push_back(main_thread_rate(threads_before, thread_cpu(pa), with.wall) - main_alone);
      for (std::size_t i = 0; i < by_thread.size() && i < 4; ++i) {
        busiest += fmt::format("{}{} {:.3f}", i ? ", " : "", by_thread[i].second, by_thread[i].first);
      }
      std::cout << line(fmt::format("span {} with the game", s + 1).c_str(), with);
      std::cout << "      A's busiest threads (s/min): " << busiest << "\n";
      own.push_back((with.a.launcher - with.b.launcher) - (alone.a.launcher - alone.b.launcher));
      tree.push_back((with.a.tree - with.b.tree) - (alone.a.tree - alone.b.tree));
      ratio.push_back(with.b.launcher > 0 ? with.a.launcher / with.b.launcher : 0);
    }
    // The X queries of one pass in the badge state (the window in front, then
    // its client rectangle), by the launcher's own code against the real
    // game window, timed here in this process.
    const auto foreground = vm::platform::x11::open_foreground_windows();
    if (!foreground) throw std::runtime_error("no foreground service");
    constexpr int kPasses = 2000;
    timespec c0{}, c1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
    const auto w0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kPasses; ++i) {
      if (auto front = foreground->foreground()) (void)foreground->client_rect(front->id);
    }
    const double wall_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - w0).count();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
    const double cpu_us = ((c1.tv_sec - c0.tv_sec) * 1e9 + (c1.tv_nsec - c0.tv_nsec)) / 1e3;
    const double passes_per_minute = 60'000.0 / 300.0;
    std::cout << fmt::format("  one pass's X queries: {:.1f} us CPU ({:.1f} us wall) each; at {:.0f} passes a minute "
                             "{:.3f} s/min = {:.3f} % of one core\n",
                             cpu_us / kPasses, wall_us / kPasses, passes_per_minute,
                             cpu_us / kPasses * passes_per_minute / 1e6,
                             cpu_us / kPasses * passes_per_minute / 1e6 / 60 * 100);
    bench.end_game(*a);
    std::cout << fmt::format("  follower's share (A less B, less their alone difference; median of spans): launcher "
                             "{:.3f} s/min = {:.3f} % of one core; with WebKit {:.3f} s/min = {:.3f} %; ratio A/B "
                             "{:.2f} (goal <= 0.5 %)\n",
                             median(own), median(own) / 60 * 100, median(tree), median(tree) / 60 * 100,
                             median(ratio));
    std::cout << fmt::format("  A's main thread with the game less alone (median of spans): {:.3f} s/min = {:.3f} % "
                             "of one core (goal <= 0.5 %)\n",
                             median(main_extra), median(main_extra) / 60 * 100);
    std::cout << "load average at end: " << load_average() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "overlay bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
