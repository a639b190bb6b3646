// What a game that talks costs the real launcher: a pack whose game is
// tests/fixtures/java/FloodOutput.java writes 20 lines a second of 121 bytes
// (each line at once), the console closed, the game's window in front and the
// launcher not focused. The game's window is a window of the bench's own that
// carries the game's process id, as the game's would: the launcher takes it
// for the game's, shows its badge over it and holds the hotkey.
// For each renderer (WebKit's default one, then the shared-memory one that
// WEBKIT_DISABLE_DMABUF_RENDERER=1 chooses) the utime + stime of the launcher
// and every process below it (the game's Java left out) is read over a span
// with the game silent, then over a span while it talks, as a share of one
// core; the difference divided by the lines written is the cost of a line.
// Then, the console opened on the focused launcher (and its opening motion
// over), the page is watched for a while: how late the console shows each of
// the game's newest lines (the lines carry the time they were written).
// Targets: at most 2 % of a core while the game talks, the open console at
// most 0.35 s behind the game. Exits with 2 when a target is missed.
// Usage: game_lines_cpu_bench [seconds a span (60)] [renderers: both | default | shm]
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "e2e/x11_windows.hpp"
#include "process_cpu.hpp"
#include "real_app_bench.hpp"
#include "support/private_display.hpp"

// Xlib last: its macros would clash with the code above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vm::Json;
using vm::e2e::element_with_text;
using vm::e2e::LauncherSession;
using vm::e2e::PageActions;
using vm::e2e::XDisplay;

constexpr const char* kUsername = "lines-bench";
constexpr const char* kPassword = "lines-bench-pass";
constexpr int kLinesPerSecond = 20;
constexpr double kTargetPercent = 2.0;
constexpr double kLagTargetMs = 350;
constexpr auto kConsoleWatch = 15s;

// The page's texts (Ukrainian, chosen at sign-in).
constexpr const char* kPlay = "ГРАТИ";
constexpr const char* kOpenConsole = "Консоль";
constexpr const char* kConsoleTitle = "Консоль гри";

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The pack's game writes kLinesPerSecond lines a second once a file of path `go` exists.
vm::devservice::PackSpec talking_pack(const fs::path& go) {
  auto pack = vm::devservice::demo_pack_spec();
  if (!pack) throw std::runtime_error(pack.error());
  vm::devservice::PackSpec spec = std::move(pack).value();
  spec.main_class = "FloodOutput";
  spec.game_args = Json::array({"paced", std::to_string(kLinesPerSecond), "wait", go.string()}).dump();
  for (auto& file : spec.files) {
    if (file.path == vm::devservice::kDemoGameJarPath) file.content = read_file(VM_FLOOD_GAME_JAR);
  }
  return spec;
}

// A window of the game's process as the launcher sees it: mapped, with the
// game's process id.
class GameWindow {
 public:
  explicit GameWindow(pid_t game) : d_(XOpenDisplay(nullptr)) {
    if (!d_) throw std::runtime_error("no display");
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 200, 150, 800, 600, 0, 0, 0x3c5a2d);
    XStoreName(d_, window_, "talking game");
    unsigned long pid = static_cast<unsigned long>(game);
    XChangeProperty(d_, window_, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(d_, window_);
    XSync(d_, False);
  }
  ~GameWindow() {
    XDestroyWindow(d_, window_);
    XCloseDisplay(d_);
  }
  GameWindow(const GameWindow&) = delete;
  GameWindow& operator=(const GameWindow&) = delete;
  unsigned long id() const { return window_; }

 private:
  Display* d_;
  Window window_ = 0;
};

struct Span {
  double percent = 0;
  double cpu_seconds = 0;
  std::string parts;
};

Span read_span(pid_t launcher, int seconds) {
  const auto before = vm::bench::tree_cpu_by_name(launcher);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto after = vm::bench::tree_cpu_by_name(launcher);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Span span;
  for (const auto& [name, spent] : after) {
    const auto was = before.find(name);
    const double part = spent - (was == before.end() ? 0.0 : was->second);
    span.cpu_seconds += part;
    span.parts += fmt::format("{}{} {:.2f}", span.parts.empty() ? "" : ", ", name, part / wall * 100);
  }
  span.percent = span.cpu_seconds / wall * 100;
  return span;
}

// Watches the open console: each time its last row shows a newer line, how
// long after the game wrote it. Answers the worst and the median, in ms.
constexpr const char* kWatchConsole = R"JS(
  const done = arguments[arguments.length - 1];
  const until = performance.now() + arguments[0];
  const lags = [];
  let last = "";
  const look = () => {
    const rows = document.querySelectorAll('[data-testid="game-log-lines"] [data-stream]');
    const row = rows[rows.length - 1];
    const text = row ? row.lastElementChild.textContent : "";
    if (text !== last) {
      last = text;
      const written = Number(text.split(" ")[1]);
      if (written > 0) lags.push(Date.now() - written);
    }
    if (performance.now() < until) return requestAnimationFrame(look);
    lags.sort((a, b) => a - b);
    const at = (share) => (lags.length ? lags[Math.min(lags.length - 1, Math.floor(lags.length * share))] : -1);
    done({ count: lags.length, worst: at(1), median: at(0.5), p95: at(0.95) });
  };
  requestAnimationFrame(look);
)JS";

struct Figures {
  Span silent, talking;
  double lines = 0;
  double worst_lag_ms = 0, median_lag_ms = 0, p95_lag_ms = 0;
  long lags = 0;
};

Figures run_renderer(vm::devservice::DevService& service, bool default_renderer, int seconds) {
  LauncherSession session(nullptr, fs::path{}, default_renderer);
  session.driver().set_script_timeout(std::chrono::seconds(180));
  PageActions page(session.driver());
  XDisplay x;
  const fs::path go = session.home() / "talk-go";
  service.state<vm::devservice::PacksState>().put_pack(talking_pack(go));

  page.wait_until("the page to load", "return document.readyState === 'complete';");
  page.press("the Ukrainian language choice", element_with_text("button", "Українська"));
  page.type("the user name field", "return document.querySelector('#username');", kUsername);
  page.type("the password field", "return document.querySelector('#password');", kPassword);
  page.press("the sign-in button", "return document.querySelector('button[type=submit]');");
  page.press("the play page's entry", R"JS(return document.querySelector('nav button[aria-label="Грати"]');)JS");
  page.press("play", element_with_text("[data-testid='pack-detail'] button:not([disabled])", kPlay), 300s);
  page.wait_until("the running game's console button",
                  element_with_text("[data-testid='pack-detail'] button", kOpenConsole), 180s);
  pid_t game = -1;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while ((game = vm::e2e::java_child_of(session.launcher_pid())) <= 0) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the game did not start");
    std::this_thread::sleep_for(50ms);
  }
  const int game_fd = static_cast<int>(syscall(SYS_pidfd_open, game, 0));

  Figures f;
  {
    GameWindow window(game);
    if (!x.focus(window.id())) throw std::runtime_error("the game's window does not take the focus");
    if (!vm::bench::wait_launcher_settled(session.launcher_pid()))
      std::cout << "    (the launcher was still busy a minute after the game started)\n";
    f.silent = read_span(session.launcher_pid(), seconds);
    std::ofstream{go};
    // The first lines' own cost (the first drawing of what they change) is not the steady one.
    std::this_thread::sleep_for(3s);
    f.talking = read_span(session.launcher_pid(), seconds);
    f.lines = static_cast<double>(kLinesPerSecond) * seconds;

    auto main_window = x.find_viewable(session.launcher_pid(), vm::e2e::kMainTitle);
    if (!main_window || !x.focus(main_window->id)) throw std::runtime_error("the launcher's window");
    page.press("the console button", element_with_text("[data-testid='pack-detail'] button", kOpenConsole));
    page.wait_until("the console", fmt::format("return document.querySelector({});",
                                               Json(fmt::format("[role='dialog'][aria-label={}]",
                                                                Json(kConsoleTitle).dump()))
                                                   .dump()));
    // Its opening motion and first drawing of the lines held meanwhile are not the steady state.
    std::this_thread::sleep_for(1s);
    const Json watched = session.driver().execute_async(
        kWatchConsole, Json::array({std::chrono::duration<double, std::milli>(kConsoleWatch).count()}));
    f.lags = watched.value("count", 0L);
    f.worst_lag_ms = watched.value("worst", -1.0);
    f.median_lag_ms = watched.value("median", -1.0);
    f.p95_lag_ms = watched.value("p95", -1.0);
  }
  vm::bench::invoke(session, "kill_game");
  if (game_fd >= 0) {
    siginfo_t info{};
    waitid(P_PIDFD, static_cast<id_t>(game_fd), &info, WEXITED | WNOWAIT);
    close(game_fd);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const std::string renderers = argc > 2 ? argv[2] : "both";
  try {
    vm::test::PrivateDisplay display(vm::test::PrivateDisplay::Manager::Bare, "1280x800x24");
    vm::bench::Compositor compositor;
    vm::devservice::DevService service;
    service.state<vm::devservice::PacksState>().put_pack(talking_pack("unused"));
    service.auth().add_account(vm::devservice::Account{kUsername, kPassword, std::nullopt, "u-6161",
                                                       "7f6e5d4c-3b2a-4f1e-8d0c-9b8a7f6e5d4c", "lines@vornmarch.test",
                                                       true, "user", false, std::nullopt});
    auto started = service.start(47801, 47802);
    if (!started) throw std::runtime_error(started.error());
    std::cout << fmt::format("a game writing {} lines a second of 121 bytes, console closed, game in front; "
                             "{} s a span; load average at start: {}\n",
                             kLinesPerSecond, seconds, vm::bench::load_average());
    bool met = true;
    for (bool default_renderer : {true, false}) {
      if (renderers == "default" && !default_renderer) continue;
      if (renderers == "shm" && default_renderer) continue;
      const Figures f = run_renderer(service, default_renderer, seconds);
      const double per_line_ms = (f.talking.cpu_seconds - f.silent.cpu_seconds) / f.lines * 1000;
      const bool cpu_ok = f.talking.percent <= kTargetPercent;
      const bool lag_ok = f.lags > 0 && f.worst_lag_ms <= kLagTargetMs;
      met = met && cpu_ok && lag_ok;
      std::cout << fmt::format(
          "  {} renderer:\n"
          "    game silent:  {:6.2f} % of a core ({})\n"
          "    game talking: {:6.2f} % of a core ({}){}\n"
          "    a line costs {:.2f} ms of processor time\n"
          "    open console: {} newest lines seen, behind the game by {:.0f} ms at the median, {:.0f} ms at 95 %, "
          "{:.0f} ms at worst{}\n",
          default_renderer ? "WebKit's default (DMA-BUF)" : "shared memory (WEBKIT_DISABLE_DMABUF_RENDERER=1)",
          f.silent.percent, f.silent.parts, f.talking.percent, f.talking.parts,
          cpu_ok ? "  ok" : "  OVER the target", per_line_ms, f.lags, f.median_lag_ms, f.p95_lag_ms, f.worst_lag_ms,
          lag_ok ? "  ok" : "  OVER the target");
      std::cout.flush();
    }
    std::cout << "load average at the end: " << vm::bench::load_average() << "\n";
    std::cout << (met ? "every target met\n" : "a target was missed\n");
    service.stop();
    return met ? 0 : 2;
  } catch (const std::exception& e) {
    std::cerr << "game_lines_cpu_bench: " << e.what() << "\n";
    return 1;
  }
}
