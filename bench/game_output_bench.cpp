// What a game that floods its output costs the real launcher: a pack whose
// game is tests/fixtures/java/FloodOutput.java writes 200 MB of ~100-byte
// lines, one 200 MB line, or 200 MB of binary junk, with the console open on
// the play page. Throughout each flood the bench sums the proportional set
// size (PSS, from /proc/<pid>/smaps_rollup) of the launcher and its children
// but the game, i.e. the launcher and WebKit's processes, every 100 ms, and
// the page calls a command every 50 ms and keeps its slowest answer and how
// late its timer came at worst (a page that is busy answers nothing). The
// flood ends for the page when its console shows the game's last line.
// The flood starts only once the launcher has settled after the game's start
// (its overlay windows made and their pages loaded, in the same web process),
// so what is measured is the output's cost, not the launch's.
// Also printed, to judge them: the PSS of anonymous memory alone (the PSS of
// shared libraries moves with whatever else on the machine maps them), how
// many lines the page heard and its longest frame.
// Prints each flood's figures and their ratios to the targets: 64 MiB more
// memory at most, and every command answered within 100 ms.
// Usage: game_output_bench [bytes per flood] [closed: the console stays closed]
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "devservice/auth_state.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/launch_demo_pack.hpp"
#include "devservice/packs_routes.hpp"
#include "e2e/launcher_session.hpp"
#include "e2e/page_actions.hpp"
#include "process_cpu.hpp"
#include "real_app_bench.hpp"
#include "support/private_display.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vm::Json;
using vm::bench::load_average;
using vm::e2e::element_with_text;
using vm::e2e::LauncherSession;
using vm::e2e::PageActions;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsername = "flood-bench";
constexpr const char* kPassword = "flood-bench-pass";
constexpr double kMemoryTargetMib = 64;
constexpr double kAnswerTargetMs = 100;
// The launcher has settled once its processes use less than this share of one
// core over a window of this length; it is given at most this long.
constexpr double kSettledCpuShare = 0.05;
constexpr auto kSettleWindow = std::chrono::milliseconds(250);
constexpr auto kSettleAtMost = std::chrono::seconds(60);

// The page's texts (Ukrainian, chosen below).
constexpr const char* kUkrainian = "Українська";
constexpr const char* kPlay = "ГРАТИ";
constexpr const char* kOpenConsole = "Консоль";
constexpr const char* kConsoleTitle = "Консоль гри";

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The pack's game is the flood program with `kind` and `bytes`.
// The game floods once a file of path `go` exists, relative to its instance
// folder (where it runs: a game argument may name no place outside it).
vm::devservice::PackSpec flood_pack(const std::string& kind, long long bytes, const fs::path& go) {
  auto pack = vm::devservice::demo_pack_spec();
  if (!pack) throw std::runtime_error(pack.error());
  vm::devservice::PackSpec spec = std::move(pack).value();
  spec.main_class = "FloodOutput";
  spec.game_args = Json::array({kind, std::to_string(bytes), "wait", go.string()}).dump();
  for (auto& file : spec.files) {
    if (file.path == vm::devservice::kDemoGameJarPath) file.content = read_file(VM_FLOOD_GAME_JAR);
  }
  return spec;
}

long kib_field(const std::string& rollup, const std::string& field) {
  auto at = rollup.find("\n" + field + ":");
  return at == std::string::npos ? 0 : std::atol(rollup.c_str() + at + field.size() + 2);
}

struct Memory {
  long pss_kib = 0;
  long rss_kib = 0;
  long anon_pss_kib = 0;  // of anonymous memory alone: what the programs hold themselves
  std::map<std::string, long> pss_by_program_kib;
};

std::string program_of(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec).filename().string();
}

// The launcher and everything below it but the game's process tree.
Memory launcher_memory(pid_t launcher) {
  Memory sum;
  for (pid_t pid : vm::bench::launcher_tree(launcher)) {
    const std::string rollup = "\n" + read_file(fmt::format("/proc/{}/smaps_rollup", pid));
    const long pss = kib_field(rollup, "Pss");
    sum.pss_kib += pss;
    sum.rss_kib += kib_field(rollup, "Rss");
    sum.anon_pss_kib += kib_field(rollup, "Pss_Anon");
    sum.pss_by_program_kib[program_of(pid)] += pss;
  }
  return sum;
}

// The page's probe: a command every 50 ms; its slowest answer, the latest
// its timer fired and the longest time between two of its frames.
constexpr const char* kStartProbe = R"JS(
  const probe = (window.__probe = { worst: 0, late: 0, count: 0, stop: false, frame: 0 });
  let lastFrame = performance.now();
  const frame = () => {
    const now = performance.now();
    probe.frame = Math.max(probe.frame, now - lastFrame);
    lastFrame = now;
    if (!probe.stop) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  (async () => {
    let due = performance.now();
    while (!probe.stop) {
      const start = performance.now();
      probe.late = Math.max(probe.late, start - due);
      await window.__VORN__.invoke("get_overlay_hotkey", {});
      probe.worst = Math.max(probe.worst, performance.now() - start);
      probe.count++;
      due = performance.now() + 50;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  })();
  return true;
)JS";

struct Flood {
  std::string name;
  std::string kind;
};

struct Figures {
  double before_mib = 0, peak_mib = 0, peak_rss_mib = 0, before_rss_mib = 0;
  double before_anon_mib = 0, peak_anon_mib = 0;
  double worst_answer_ms = 0, worst_late_ms = 0;
  long answers = 0;
  double seconds = 0;
  double longest_frame_ms = 0;
  long lines_heard = 0;
  std::string count_text;
};

}  // namespace

int main(int argc, char** argv) {
  const long long bytes = argc > 1 ? std::atoll(argv[1]) : 200LL * 1024 * 1024;
  const bool console_open = !(argc > 2 && std::string(argv[2]) == "closed");
  const Flood floods[] = {{"200 MB of ~100-byte lines", "sized"},
                          {"one 200 MB line", "line"},
                          {"200 MB of binary junk", "junk"}};
  try {
    vm::test::PrivateDisplay display(vm::test::PrivateDisplay::Manager::Bare, "1280x800x24");
    vm::devservice::DevService service;
    service.state<vm::devservice::PacksState>().put_pack(flood_pack(floods[0].kind, bytes, "unused"));
    service.auth().add_account(vm::devservice::Account{kUsername, kPassword, std::nullopt, "u-6060",
                                                       "6e5d4c3b-2a1f-4e0d-9c8b-7a6f5e4d3c2b", "flood@vornmarch.test",
                                                       true, "user", false, std::nullopt});
    auto started = service.start(47801, 47802);
    if (!started) throw std::runtime_error(started.error());

    LauncherSession session;
    session.driver().set_script_timeout(std::chrono::seconds(600));
    PageActions page(session.driver());
    page.wait_until("the page to load", "return document.readyState === 'complete';");
    page.press("the Ukrainian language choice", element_with_text("button", kUkrainian));
    page.type("the user name field", "return document.querySelector('#username');", kUsername);
    page.type("the password field", "return document.querySelector('#password');", kPassword);
    page.press("the sign-in button", "return document.querySelector('button[type=submit]');");
    page.press("the play page's entry", R"JS(return document.querySelector('nav button[aria-label="Грати"]');)JS");

    std::cout << fmt::format("flood size {} bytes; load average at start: {}\n", bytes, load_average());
    std::vector<std::pair<std::string, Figures>> results;
    for (const Flood& flood : floods) {
      const fs::path go_name = "flood-go";
      const fs::path go = session.home() / ".local/share/vornmarch/instances" / vm::devservice::kDemoPackId / go_name;
      fs::remove(go);
      service.state<vm::devservice::PacksState>().put_pack(flood_pack(flood.kind, bytes, go_name));
      page.press("play", element_with_text("[data-testid='pack-detail'] button:not([disabled])", kPlay),
                 std::chrono::seconds(300));
      pid_t game = -1;
      const auto deadline = Clock::now() + 300s;
      while ((game = vm::e2e::java_child_of(session.launcher_pid())) <= 0) {
        if (Clock::now() > deadline) throw std::runtime_error("the game did not start");
        std::this_thread::sleep_for(50ms);
      }
      const std::string dialog = fmt::format("[role='dialog'][aria-label={}]", Json(kConsoleTitle).dump());
      if (console_open) {
        page.press("the console button", element_with_text("[data-testid='pack-detail'] button", kOpenConsole));
        page.wait_until("the console", fmt::format("return document.querySelector({});", Json(dialog).dump()));
      }
      // The game's last line, heard by a listener of the bench's own.
      session.driver().execute_async(R"JS(
          const done = arguments[arguments.length - 1];
          window.__floodDone = false;
          window.__floodLines = 0;
          window.__VORN__.listen("game:log", (p) => {
            window.__floodLines++;
            if (p.line === "flood-done") window.__floodDone = true;
          })
            .then((stop) => { window.__stopFloodWatch = stop; done(true); });)JS");
      if (!vm::bench::wait_launcher_settled(session.launcher_pid(), kSettledCpuShare, kSettleWindow, kSettleAtMost))
        std::cout << fmt::format("  (the launcher was still busy {} s after the game started)\n", kSettleAtMost.count());
      const Memory before = launcher_memory(session.launcher_pid());

      std::atomic<bool> sampling{true};
      Memory peak = before;
      std::thread sampler([&] {
        while (sampling) {
          const Memory now = launcher_memory(session.launcher_pid());
          peak.pss_kib = std::max(peak.pss_kib, now.pss_kib);
          peak.rss_kib = std::max(peak.rss_kib, now.rss_kib);
          peak.anon_pss_kib = std::max(peak.anon_pss_kib, now.anon_pss_kib);
          for (const auto& [program, kib] : now.pss_by_program_kib) {
            peak.pss_by_program_kib[program] = std::max(peak.pss_by_program_kib[program], kib);
          }
          std::this_thread::sleep_for(100ms);
        }
      });
      session.driver().execute(kStartProbe);
      const auto start = Clock::now();
      std::ofstream{go};
      page.wait_until("the page to hear the game's last line", "return window.__floodDone;",
                      std::chrono::seconds(1200));
      Figures f;
      f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      // A little longer: what the page still had to draw, and memory let go late.
      std::this_thread::sleep_for(1s);
      const Json probe = session.driver().execute(
          "window.__probe.stop = true; return { worst: window.__probe.worst, late: window.__probe.late,"
          " count: window.__probe.count, frame: window.__probe.frame, lines: window.__floodLines };");
      sampling = false;
      sampler.join();
      f.before_mib = before.pss_kib / 1024.0;
      f.peak_mib = peak.pss_kib / 1024.0;
      f.before_rss_mib = before.rss_kib / 1024.0;
      f.peak_rss_mib = peak.rss_kib / 1024.0;
      f.before_anon_mib = before.anon_pss_kib / 1024.0;
      f.peak_anon_mib = peak.anon_pss_kib / 1024.0;
      f.worst_answer_ms = probe.value("worst", 0.0);
      f.worst_late_ms = probe.value("late", 0.0);
      f.answers = probe.value("count", 0L);
      f.longest_frame_ms = probe.value("frame", 0.0);
      f.lines_heard = probe.value("lines", 0L);
      f.count_text = !console_open ? "closed"
                                   : page.wait_until("the line count", R"JS(
          return document.querySelector('[data-testid="game-log-count"]')?.textContent;)JS")
                                         .get<std::string>();
      std::cout << fmt::format(
          "{}: {:.1f} s at the page, {} lines heard; PSS {:.0f} -> peak {:.0f} MiB (+{:.1f} MiB, {:.2f} of 64 MiB); "
          "RSS {:.0f} -> peak {:.0f} MiB (+{:.1f}); anonymous PSS +{:.1f} MiB; slowest of {} answers {:.1f} ms, "
          "timer at worst {:.1f} ms late ({:.2f} of 100 ms), longest frame {:.0f} ms; console: {}\n",
          flood.name, f.seconds, f.lines_heard, f.before_mib, f.peak_mib, f.peak_mib - f.before_mib,
          (f.peak_mib - f.before_mib) / kMemoryTargetMib, f.before_rss_mib, f.peak_rss_mib,
          f.peak_rss_mib - f.before_rss_mib, f.peak_anon_mib - f.before_anon_mib, f.answers, f.worst_answer_ms,
          f.worst_late_ms, std::max(f.worst_answer_ms, f.worst_late_ms) / kAnswerTargetMs, f.longest_frame_ms,
          f.count_text);
      for (const auto& [program, kib] : peak.pss_by_program_kib) {
        const long was = before.pss_by_program_kib.count(program) ? before.pss_by_program_kib.at(program) : 0;
        std::cout << fmt::format("    {}: PSS {:.0f} -> peak {:.0f} MiB\n", program, was / 1024.0, kib / 1024.0);
      }
      std::cout.flush();
      results.emplace_back(flood.name, f);

      session.driver().execute("window.__stopFloodWatch();");
      if (console_open) {
        page.press("the console's close button", fmt::format(
            "return document.querySelector({} + ' header button');", Json(dialog).dump()));
      }
      vm::bench::invoke(session, "kill_game");
      const int fd = static_cast<int>(syscall(SYS_pidfd_open, game, 0));
      if (fd >= 0) {
        siginfo_t info{};
        waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED | WNOWAIT);
        close(fd);
      }
    }
    std::cout << fmt::format("load average at the end: {}\n", load_average());
    bool met = true;
    for (const auto& [name, f] : results) {
      met = met && f.peak_mib - f.before_mib <= kMemoryTargetMib &&
            std::max(f.worst_answer_ms, f.worst_late_ms) <= kAnswerTargetMs;
    }
    std::cout << (met ? "every target met\n" : "a target was missed\n");
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "game_output_bench: " << e.what() << "\n";
    return 1;
  }
}
