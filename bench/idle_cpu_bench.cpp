// The CPU time the launcher and its WebKit processes take while nothing
// happens, in the real launcher against the fake service, on a display of its
// own with a compositing manager (bench/idle_cpu_bench.sh).
//
// For each renderer (WebKit's default one, then the one without DMA-BUF that
// WEBKIT_DISABLE_DMABUF_RENDERER=1 chooses, or the default one with its
// buffers in shared memory, WEBKIT_DMABUF_RENDERER_FORCE_SHM=1) a launcher
// with a fresh HOME is
// signed in through the page (language choice, user name, password), read
// once for what follows the sign-in, then read with the window focused on
// each of the four views in sidebar order (the friends view opened after the
// dashboard and the play page, so those two are read as a player sees them
// before ever opening it); then the
// demo game is launched with the play button and given the focus, and the
// launcher is read while the game runs in front of it; last, for information,
// with the in-game overlay open over the game (with a target of its own: the
// overlay's pulses go on while it is open). The demo pack's game server
// answers its pings, so the play page shows it online. Each figure is the utime +
// stime of the launcher and every process below it (the game's Java left
// out) over the span, as a share of one core, against the target.
// VM_IDLE_BENCH_SHOT=prefix keeps a screenshot of each open overlay.
// Usage: idle_cpu_bench [seconds a figure]
//                       [renderers: both | default | shm | force-shm | overlay]
//                       [window manager: bare | openbox]
// "both" is default and shm; "overlay" is default and force-shm, with only
// the figures behind the game (the views' spans left out).
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "devservice/auth_state.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/launch_demo_pack.hpp"
#include "devservice/ping_peer.hpp"
#include "e2e/launcher_session.hpp"
#include "e2e/page_actions.hpp"
#include "e2e/x11_windows.hpp"
#include "process_cpu.hpp"
#include "real_app_bench.hpp"
#include "support/private_display.hpp"

namespace {

using namespace std::chrono_literals;
using vm::Json;
using vm::e2e::LauncherSession;
using vm::e2e::PageActions;
using vm::e2e::XDisplay;
using vm::e2e::element_with_text;

constexpr const char* kUsername = "idle-bench";
constexpr const char* kPassword = "idle-bench-pass";
constexpr double kTargetPercent = 1.0;
// The open overlay while nothing but its pulses moves.
constexpr double kOverlayTargetPercent = 25.0;
constexpr double kOverlayShmTargetPercent = 5.0;

enum class Renderer { Default, NoDmabuf, ForceShm };
// Time for a change (a view's fade, a focus change, answers to the view's
// first calls) to settle before a span is read.
constexpr auto kSettle = 5s;

struct View {
  const char* label;  // the sidebar entry's text (Ukrainian)
  const char* name;
};
constexpr View kViews[] = {
    {"Огляд", "dashboard"}, {"Грати", "play page"}, {"Друзі", "friends"}, {"Налаштування", "settings"}};

// The endless animations the page runs now, and how many of them are paused:
// what the figure that follows comes from.
constexpr const char* kEndlessAnimations = R"JS(
  const endless = document.getAnimations().filter((a) => a.effect && a.effect.getTiming().iterations === Infinity);
  return { endless: endless.length, running: endless.filter((a) => a.playState === "running").length };
)JS";

// No animation runs: what a change set in motion has ended, and the views'
// code has come (a view still fetching it shows a spinner).
constexpr const char* kSettled = R"JS(
  return document.getAnimations().every((a) => a.playState !== "running");
)JS";

struct Figure {
  std::string what;
  double percent = 0;
  // None below zero.
  double target = kTargetPercent;
  bool has_target() const { return target >= 0; }
};

class Run {
 public:
  Run(Renderer renderer, int seconds) : seconds_(seconds) {
    // The launcher takes the bench's environment (but for the variables the
    // session sets itself).
    if (renderer == Renderer::ForceShm) setenv("WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1", 1);
    else unsetenv("WEBKIT_DMABUF_RENDERER_FORCE_SHM");
    session_ = std::make_unique<LauncherSession>(nullptr, std::filesystem::path{}, renderer != Renderer::NoDmabuf);
    session_->driver().set_script_timeout(std::chrono::seconds(180));
    page_ = std::make_unique<PageActions>(session_->driver());
  }

  ~Run() {
    if (game_.pidfd >= 0) {
      syscall(SYS_pidfd_send_signal, game_.pidfd, SIGKILL, nullptr, 0);
      close(game_.pidfd);
    }
  }

  void sign_in() {
    page_->press("the Ukrainian language choice", element_with_text("button", "Українська"));
    page_->type("the user name field", "return document.querySelector('#username');", kUsername);
    page_->type("the password field", "return document.querySelector('#password');", kPassword);
    page_->press("the sign-in button", "return document.querySelector('button[type=submit]');");
    page_->wait_until("the dashboard", R"JS(return document.querySelector(
        'nav button[aria-current="page"][aria-label="Огляд"]');)JS");
    main_window_ = x_.wait_viewable(session_->launcher_pid(), vm::e2e::kMainTitle, 30s);
    if (!main_window_) throw std::runtime_error("the launcher's window");
  }

  void show_view(const View& view) {
    page_->press(view.name, fmt::format(R"JS(return document.querySelector('nav button[aria-label="{}"]');)JS", view.label));
    page_->wait_until(view.name, fmt::format(R"JS(return document.querySelector(
        'nav button[aria-current="page"][aria-label="{}"]');)JS", view.label));
  }

  void focus_launcher() {
    if (!x_.focus(main_window_->id)) throw std::runtime_error("the launcher's focus");
  }

  // Presses play on the play page and waits for the console button of the
  // running game; the game's window then gets the focus.
  void play() {
    show_view(kViews[1]);
    page_->press("play", element_with_text("[data-testid='pack-detail'] button", "ГРАТИ"), 180s);
    page_->wait_until("the running game's console button",
                      element_with_text("[data-testid='pack-detail'] button", "Консоль"), 180s);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((game_.pid = vm::e2e::java_child_of(session_->launcher_pid())) <= 0) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the game did not start");
      std::this_thread::sleep_for(50ms);
    }
    game_.pidfd = static_cast<int>(syscall(SYS_pidfd_open, game_.pid, 0));
    auto window = x_.wait_viewable(game_.pid, vm::e2e::kGameTitle, 60s);
    if (!window || !x_.focus(window->id)) throw std::runtime_error("the game's window");
    game_.window = *window;
  }

  void open_overlay() {
    if (!x_.focus(game_.window.id)) throw std::runtime_error("the game's focus");
    if (!x_.wait_default_hotkey_held()) throw std::runtime_error("the launcher never holds the hotkey");
    if (!vm::test::run_tool({"xdotool", "key", "shift+Tab"})) throw std::runtime_error("hotkey");
    if (!x_.wait_viewable(session_->launcher_pid(), vm::e2e::kOverlayTitle, 30s)) throw std::runtime_error("no overlay");
  }

  // One figure: waits until no animation runs (for at most a minute: one
  // that never ends is the figure's to show) and a while more, as on a
  // loaded machine the first drawing of the signed-in views goes on for many
  // seconds; says what animates, then reads a span.
  Figure measure(const std::string& what, double target = kTargetPercent) {
    try {
      page_->wait_until("the motions to end", kSettled, 60s);
    } catch (const std::runtime_error&) {
      std::cout << "    (an animation still runs)\n";
    }
    std::this_thread::sleep_for(kSettle);
    const Json animations = session_->driver().execute(kEndlessAnimations);
    const pid_t launcher = session_->launcher_pid();
    const auto before = vm::bench::tree_cpu_by_name(launcher);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds_));
    const auto after = vm::bench::tree_cpu_by_name(launcher);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double spent = 0;
    std::string parts;
    for (const auto& [name, seconds] : after) {
      const auto was = before.find(name);
      const double part = seconds - (was == before.end() ? 0.0 : was->second);
      spent += part;
      parts += fmt::format("{}{} {:.2f}", parts.empty() ? "" : ", ", name, part / wall * 100);
    }
    Figure figure{what, spent / wall * 100, target};
    std::cout << fmt::format("    {:<44} {:6.2f} % of a core{} ({}; endless animations in the launcher window: {}, "
                             "running {})\n",
                             what, figure.percent,
                             figure.has_target()
                                 ? (figure.percent <= target ? fmt::format("  ok (<= {:.0f} %)", target)
                                                             : fmt::format("  OVER the target of {:.0f} %", target))
                                 : "",
                             parts,
                             animations.value("endless", -1), animations.value("running", -1));
    std::cout.flush();
    return figure;
  }

 private:
  int seconds_;
  XDisplay x_;
  std::unique_ptr<LauncherSession> session_;
  std::unique_ptr<PageActions> page_;
  std::optional<vm::e2e::XWindowFacts> main_window_;
  vm::bench::DemoGame game_;
};

std::vector<Figure> run_renderer(Renderer renderer, bool views, int seconds) {
  std::cout << fmt::format("  {} renderer:\n", renderer == Renderer::Default    ? "WebKit's default (DMA-BUF)"
                                                : renderer == Renderer::ForceShm ? "DMA-BUF in shared memory (WEBKIT_DMABUF_RENDERER_FORCE_SHM=1)"
                                                                                 : "without DMA-BUF (WEBKIT_DISABLE_DMABUF_RENDERER=1)");
  Run run(renderer, seconds);
  run.sign_in();
  std::vector<Figure> figures;
  if (views) {
    // WebKit's first drawing of the signed-in views (with the default renderer
    // it goes on for tens of seconds on a loaded machine): shown, not idle.
    run.focus_launcher();
    figures.push_back(run.measure("the first span after sign-in (no target)", -1));
    for (const View& view : kViews) {
      run.show_view(view);
      run.focus_launcher();
      figures.push_back(run.measure(fmt::format("idle on the {}, window focused", view.name)));
    }
  }
  run.play();
  figures.push_back(run.measure("game running, launcher not focused"));
  run.open_overlay();
  // Without DMA-BUF the overlay is drawn without motion (its repaints would
  // pile up): nothing of it moves then.
  figures.push_back(run.measure("game running, overlay open",
                                renderer == Renderer::ForceShm ? kOverlayShmTargetPercent : kOverlayTargetPercent));
  // VM_IDLE_BENCH_SHOT=prefix keeps a screenshot of the open overlay, to see
  // that its look is kept.
  if (const char* shot = std::getenv("VM_IDLE_BENCH_SHOT")) {
    const std::string path = fmt::format("{}-{}.png", shot, static_cast<int>(renderer));
    if (!vm::test::run_tool({"import", "-window", "root", path})) std::cout << "    (no screenshot)\n";
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const std::string renderers = argc > 2 ? argv[2] : "both";
  // A window manager moves the focus and draws frames of its own, as on a
  // player's desktop; bare, only the launcher's own drawing counts.
  const bool openbox = argc > 3 && std::string(argv[3]) == "openbox";
  try {
    vm::test::PrivateDisplay display(openbox ? vm::test::PrivateDisplay::Manager::Openbox
                                             : vm::test::PrivateDisplay::Manager::Bare,
                                     "1280x800x24");
    vm::bench::Compositor compositor;
    vm::devservice::DevService service;
    if (!vm::devservice::put_demo_pack(service)) throw std::runtime_error("demo pack");
    service.auth().add_account(vm::devservice::Account{kUsername, kPassword, std::nullopt, "u-3301",
                                                       "3b2a1f0e-9d8c-4b7a-8f6e-5d4c3b2a1f0e", "idle@vornmarch.test",
                                                       true, "user", false, std::nullopt});
    auto started = service.start(47801, 47802);
    if (!started) throw std::runtime_error(started.error());
    // The demo pack's game server, online as in the demo: the play page shows
    // its players and load and pings it every 30 s.
    vm::devservice::PingPeer game_server;
    game_server.set_reply(vm::devservice::PingReply::status(7, 50, "idle bench"));
    if (auto listening = game_server.start("127.0.0.1", 47803); !listening) throw std::runtime_error(listening.error());
    std::cout << "load average at start: " << vm::bench::load_average() << "\n";
    std::cout << fmt::format("CPU of the launcher and its WebKit processes over {} s a figure (target <= {:.0f} % of a "
                             "core, the open overlay's its own):\n",
                             seconds, kTargetPercent);
    std::vector<Renderer> chosen;
    if (renderers == "both" || renderers == "default" || renderers == "overlay") chosen.push_back(Renderer::Default);
    if (renderers == "both" || renderers == "shm") chosen.push_back(Renderer::NoDmabuf);
    if (renderers == "force-shm" || renderers == "overlay") chosen.push_back(Renderer::ForceShm);
    if (chosen.empty()) throw std::runtime_error("renderers: both, default, shm, force-shm or overlay");
    std::vector<Figure> all;
    for (Renderer renderer : chosen) {
      for (auto& figure : run_renderer(renderer, renderers != "overlay", seconds)) all.push_back(std::move(figure));
    }
    const auto over = std::count_if(all.begin(), all.end(), [](const Figure& f) {
      return f.has_target() && f.percent > f.target;
    });
    std::cout << fmt::format("{} of {} figures over the target\n", over,
                             std::count_if(all.begin(), all.end(), [](const Figure& f) { return f.has_target(); }));
    std::cout << "load average at end: " << vm::bench::load_average() << "\n";
    service.stop();
    return over == 0 ? 0 : 2;
  } catch (const std::exception& e) {
    std::cerr << "idle CPU bench: " << e.what() << "\n";
    return 1;
  }
}
