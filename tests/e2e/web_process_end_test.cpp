// The end of the page's web process in the real launcher, while the demo game
// runs: the web process is killed by its pid, the window shows the page
// again with the player still signed in and the game shown as running, the
// game is stopped from the page's console, and closing the window from its
// title bar ends the launcher, also while the game runs. WebKit ends the
// driver's session with the web process, so the test attaches a new one to
// the same launcher. Each test has a display of its own; screenshots of the
// screen (and of the page) before the kill and after the page came back are
// kept in test-artifacts/.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/real_app_fixture.hpp"
#include "e2e/window_waits.hpp"

namespace vm::e2e {
namespace {

namespace fs = std::filesystem;
using test::run_tool;

// The page's own texts (Ukrainian, the language chosen below).
constexpr const char* kPlay = "ГРАТИ";
constexpr const char* kOpenConsole = "Консоль";
constexpr const char* kConsoleTitle = "Консоль гри";
constexpr const char* kStopGame = "Зупинити гру";
constexpr const char* kGameStarted = "Гра запущена!";
constexpr const char* kCloseWindow = "Закрити";

// The program WebKit runs each web process as.
constexpr const char* kWebProcessProgram = "WebKitWebProcess";

// Java and the pack come over loopback, but a loaded 2-core machine may take
// its time over them.
constexpr auto kLaunchTimeout = std::chrono::seconds(150);

// The processes below `root` (its children, theirs, ...) whose program is
// named `program`.
std::set<pid_t> descendants_running(pid_t root, const std::string& program) {
  std::map<pid_t, pid_t> parents;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    parents[pid] = parent_of(pid);
  }
  std::set<pid_t> found;
  for (const auto& [pid, parent] : parents) {
    bool below = false;
    for (pid_t up = parent; up > 1 && !below; up = parents.count(up) ? parents[up] : -1) below = up == root;
    if (!below) continue;
    std::error_code ec;
    if (fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec).filename() == program) found.insert(pid);
  }
  return found;
}

std::string pids_text(const std::set<pid_t>& pids) {
  std::ostringstream out;
  for (pid_t pid : pids) out << pid << ' ';
  return out.str();
}

int pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// True once the process behind `pidfd` has ended (waited on, not polled in a loop).
bool ends_within(int pidfd, std::chrono::milliseconds limit) {
  pollfd ended{pidfd, POLLIN, 0};
  return poll(&ended, 1, static_cast<int>(limit.count())) == 1;
}

// The window shows a picture, not one flat colour (a dead page is all black).
bool shows_a_picture(const std::vector<unsigned char>& rgb) {
  if (rgb.empty()) return false;
  std::map<std::uint32_t, long> colours;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) ++colours[(rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2]];
  long most = 0;
  for (const auto& [colour, count] : colours) most = std::max(most, count);
  return static_cast<long>(rgb.size() / 3) - most > 5000;
}

// A script body: the launch log strip's messages once `test` holds for them.
std::string on_launch_log(const std::string& test) {
  return fmt::format(R"JS(
    const log = Array.from(document.querySelectorAll('[data-testid="launch-log"] > div'),
      (row) => (row.lastElementChild?.textContent ?? "").trim());
    return ({}) ? log : null;
  )JS",
                     test);
}

class WebProcessEndTest : public RealAppTest {
 protected:
  void SetUp() override {
    RealAppOptions options;
    options.player = player_account("webproc-tester", "webproc-pass", "u-4001", "8d3b4e5f-6071-4283-9d9e-0f1a2b3c4d5e",
                                    "webproc@vornmarch.test");
    options.reattachable = true;
    options.artifact_prefix = "e2e-web-process-end-";
    start(std::move(options));
    if (HasFatalFailure()) return;
    launcher_fd_ = pidfd_open(launcher_pid());
    ASSERT_GE(launcher_fd_, 0);
  }

  void TearDown() override {
    RealAppTest::TearDown();
    if (launcher_fd_ >= 0) close(launcher_fd_);  // the session has ended the launcher
  }

  // Raises the main window over the game's and waits until it shows a
  // picture, as the X server has it; then keeps a screenshot of the screen.
  void expect_main_window_drawn(XDisplay& x, const std::string& name) {
    auto main = wait_for("the main window", [&] { return x.find_viewable(launcher_pid(), kMainTitle); },
                         [](const auto& f) { return f.has_value(); });
    ASSERT_TRUE(main);
    ASSERT_TRUE(run_tool({"xdotool", "windowraise", std::to_string(main->id)}));
    EXPECT_TRUE(eventually([&] { return shows_a_picture(x.grab_rgb(*main)); }))
        << "the main window shows no picture (" << name << ")";
    screenshot(name);
  }

  // Once the page's motions have settled (its own screenshot is kept too),
  // what the X server shows of the window.
  void settle_and_draw(XDisplay& x, const std::string& name) {
    page_screenshot(name + "-page");
    expect_main_window_drawn(x, name);
  }

  // Signs in through the page and starts the demo game from the play page;
  // answers once the game runs.
  void sign_in_and_play() {
    // The launch log strip is a stored choice of the player, read when the page starts.
    page().wait_until("the page to load", "return document.readyState === 'complete';");
    driver().execute("localStorage.setItem('show_download_log', 'true');");
    driver().navigate(driver().current_url());
    sign_in_through_page();
    page().press("the play page's entry", R"JS(return document.querySelector('nav button[aria-label="Грати"]');)JS");
    page().press("play", element_with_text("[data-testid='pack-detail'] button:not([disabled])", kPlay));
    page().wait_until("the game to start", on_launch_log(fmt::format("log.includes({})", Json(kGameStarted).dump())),
                      kLaunchTimeout);
    page().wait_until("the console button", element_with_text("[data-testid='pack-detail'] button", kOpenConsole));
    const pid_t game = java_child_of(launcher_pid());
    ASSERT_GT(game, 0) << "no Java runs under the launcher";
    keep_game(game);
    ASSERT_GE(game_pidfd(), 0);
  }

  // Presses the title bar's close button. The window may be gone before the
  // driver answers the click.
  void close_from_title_bar() {
    const Json button = page().wait_until(
        "the close button",
        fmt::format("return document.querySelector('header button[aria-label={}]');", Json(kCloseWindow).dump()));
    try {
      driver().click(button);
    } catch (const std::runtime_error&) {
      // The launcher's end, below, tells whether the press was taken.
    }
  }

  // Kills every web process of the launcher and waits until its page runs in
  // a new one.
  void kill_web_processes() {
    const pid_t launcher = launcher_pid();
    const std::set<pid_t> before = descendants_running(launcher, kWebProcessProgram);
    ASSERT_FALSE(before.empty()) << "no web process runs under the launcher";
    for (pid_t pid : before) {
      const int fd = pidfd_open(pid);
      ASSERT_GE(fd, 0) << pid;
      syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
      EXPECT_TRUE(ends_within(fd, std::chrono::seconds(30))) << "web process " << pid << " did not end";
      close(fd);
    }
    std::set<pid_t> after;
    EXPECT_TRUE(eventually([&] {
      after = descendants_running(launcher, kWebProcessProgram);
      return !after.empty() && std::none_of(after.begin(), after.end(), [&](pid_t p) { return before.count(p); });
    })) << "no new web process; before: " << pids_text(before) << "now: " << pids_text(after);
    reattach();
  }

  int launcher_fd_ = -1;
};

TEST_F(WebProcessEndTest, ThePageComesBackWithThePlayerAndStopsTheRunningGame) {
  XDisplay x;
  sign_in_and_play();
  const pid_t game = game_pid();
  wait_for("the game's window", [&] { return x.find(game, kGameTitle); }, [](const auto& f) { return f && f->viewable; });
  settle_and_draw(x, "1-before");

  kill_web_processes();
  // The player is still signed in: the page lands on the dashboard again.
  page().wait_until("the dashboard", R"JS(return document.querySelector(
      'nav button[aria-current="page"][aria-label="Огляд"]');)JS");
  settle_and_draw(x, "2-dashboard");
  EXPECT_THAT(session_->log(), ::testing::HasSubstr("The web process of window main ended"));

  // The play page shows the game as running: its console, from which it stops.
  page().press("the play page's entry", R"JS(return document.querySelector('nav button[aria-label="Грати"]');)JS");
  page().wait_until("the console button", element_with_text("[data-testid='pack-detail'] button", kOpenConsole));
  settle_and_draw(x, "3-play");
  page().press("the console button", element_with_text("[data-testid='pack-detail'] button", kOpenConsole));
  const std::string dialog = fmt::format("[role='dialog'][aria-label={}]", Json(kConsoleTitle).dump());
  page().press("stop", element_with_text(dialog + " footer button", kStopGame));
  EXPECT_TRUE(ends_within(game_pidfd(), std::chrono::seconds(30))) << "the game is still running";
  const std::string console_close = fmt::format("{} button[aria-label={}]", dialog, Json(kCloseWindow).dump());
  page().press("the console's close button", fmt::format("return document.querySelector({});", Json(console_close).dump()));
  page().wait_until("play again", element_with_text("[data-testid='pack-detail'] button:not([disabled])", kPlay));

  // Closing the window from its title bar ends the launcher.
  close_from_title_bar();
  EXPECT_TRUE(ends_within(launcher_fd_, std::chrono::seconds(30))) << "the launcher is still running";
}

// Closing the window while the game runs ends the launcher, whether or not
// its page came back from the end of its web process first. (The game, in a
// session of its own, is not the launcher's to end.)
class ClosingWhileTheGameRuns : public WebProcessEndTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ClosingWhileTheGameRuns, EndsTheLauncher) {
  sign_in_and_play();
  if (GetParam()) {
    kill_web_processes();
    page().wait_until("the dashboard", R"JS(return document.querySelector(
        'nav button[aria-current="page"][aria-label="Огляд"]');)JS");
  }
  close_from_title_bar();
  EXPECT_TRUE(ends_within(launcher_fd_, std::chrono::seconds(30))) << "the launcher is still running";
}

INSTANTIATE_TEST_SUITE_P(WebProcess, ClosingWhileTheGameRuns, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "AfterItsPageCameBack" : "AsItWas"; });

}  // namespace
}  // namespace vm::e2e
