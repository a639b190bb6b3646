// The demo pack's game on a real display: closing its window (the request a
// window manager sends for the close button) ends the game, so the launcher
// sees the game end as it would for a real one.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devservice/java_routes.hpp"
#include "devservice/launch_demo_pack.hpp"
#include "support/private_display.hpp"
// Last: Xlib's macros (None, Status, Bool) clash with names above.
#include <X11/Xlib.h>

extern char** environ;

namespace vm::devservice {
namespace {

constexpr const char* kGameTitle = "Vornmarch Demo Game";
// Far longer than a window or an exit ever takes, for a loaded 2-core machine.
constexpr auto kDeadline = std::chrono::seconds(60);

// The demo game started on the demo Java runtime; killed and reaped at the end
// unless it ended by itself.
class DemoGameProcess {
 public:
  explicit DemoGameProcess(const std::filesystem::path& java, const std::filesystem::path& jar) {
    std::vector<std::string> args{java.string(), "-cp", jar.string(), kDemoGameMainClass};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    if (pid_ > 0) fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  }
  ~DemoGameProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  bool started() const { return pid_ > 0 && fd_ >= 0; }

  // Its exit status once it ends within the deadline.
  std::optional<int> wait_exit() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) != 1) return std::nullopt;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    status_ = status;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::optional<int> status_;
};

std::string window_title(Display* display, Window window) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(display, window, &name) && name) title = name;
  if (name) XFree(name);
  return title;
}

// The mapped top-level window with the game's title (no manager: a child of the root).
std::optional<Window> find_game_window(Display* display) {
  Window root_return = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  std::optional<Window> found;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        window_title(display, children[i]) == kGameTitle) {
      found = children[i];
    }
  }
  if (children) XFree(children);
  return found;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

TEST(DemoGameWindow, ClosingTheWindowEndsTheGame) {
  const auto runtime = demo_java_runtime_dir();
  const auto jar = demo_game_jar();
  ASSERT_TRUE(runtime && jar) << "this build made no demo runtime or game";
  test::PrivateDisplay private_display;
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XSetErrorHandler(ignore_x_errors);

  // Woken by the server whenever a top-level window maps or changes.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  DemoGameProcess game(*runtime / "bin" / "java", *jar);
  ASSERT_TRUE(game.started());
  std::optional<Window> window;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!(window = find_game_window(display))) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    if (!XPending(display)) poll(&p, 1, static_cast<int>(left.count()));
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
    }
  }
  ASSERT_TRUE(window) << "the game's window never appeared";

  // What a window manager sends when the player presses the close button.
  XEvent close_request{};
  close_request.xclient.type = ClientMessage;
  close_request.xclient.window = *window;
  close_request.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close_request.xclient.format = 32;
  close_request.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close_request.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, *window, False, NoEventMask, &close_request);
  XFlush(display);

  const auto status = game.wait_exit();
  XCloseDisplay(display);
  ASSERT_TRUE(status) << "the game went on after its window was closed";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
}

// The administrator's view of the demo pack has optional mods to choose, and
// choosing them leaves the game's class path as it is.
TEST(DemoPack, OffersTheAdministratorOptionalModsOffTheClassPath) {
  auto pack = demo_pack_spec();
  ASSERT_TRUE(pack) << pack.error();
  ASSERT_FALSE(pack->optional_files.empty());
  for (const auto& file : pack->optional_files) {
    EXPECT_NE(file.file_type, "client") << file.id;
    EXPECT_NE(file.file_type, "library") << file.id;
  }
}

}  // namespace
}  // namespace vm::devservice
