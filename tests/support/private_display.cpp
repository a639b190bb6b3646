#include "support/private_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace vm::test {
namespace {

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void end(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

bool manager_announced(Display* d) {
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool ready = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                  &after, &data) == Success &&
               data && count == 1;
  if (data) XFree(data);
  return ready;
}

}  // namespace

PrivateDisplay::PrivateDisplay(Manager manager, const std::string& screen) {
  if (const char* d = std::getenv("DISPLAY")) {
    had_display_ = true;
    previous_display_ = d;
  }
  // A server can end at its start when compiling its keymap fails, which
  // happens now and then while many servers start at once: tried again.
  std::string number;
  for (int attempt = 0; attempt < 3 && number.empty(); ++attempt) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // -noreset: without it the server starts over each time its last client
    // leaves, refusing connections meanwhile and dropping what a tool such as
    // xset just set.
    server_ = spawn(
        {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (server_ <= 0 || number.empty()) {
      number.clear();
      stop();
    }
  }
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  name_ = ":" + number;
  setenv("DISPLAY", name_.c_str(), 1);
  if (manager == Manager::Bare) return;

  Display* d = XOpenDisplay(name_.c_str());
  if (!d) {
    stop();
    throw std::runtime_error("the private display cannot be opened");
  }
  XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
  manager_ = spawn({"openbox", "--sm-disable"});
  // The manager announces itself with a root property.
  bool ready = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (manager_ > 0 && !(ready = manager_announced(d)) && std::chrono::steady_clock::now() < deadline) {
    pollfd x{ConnectionNumber(d), POLLIN, 0};
    if (!XPending(d)) poll(&x, 1, 500);
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
    }
  }
  // The announcement comes before the manager takes windows on: a window
  // mapped right then is never managed. Ready once a probe window of ours
  // gets a frame.
  while (ready) {
    if (std::chrono::steady_clock::now() > deadline) {
      ready = false;
      break;
    }
    Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XSelectInput(d, probe, StructureNotifyMask);
    XMapWindow(d, probe);
    XFlush(d);
    bool framed = false;
    const auto wait_until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!framed && std::chrono::steady_clock::now() < wait_until) {
      pollfd x{ConnectionNumber(d), POLLIN, 0};
      if (!XPending(d)) poll(&x, 1, 100);
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ReparentNotify && e.xreparent.window == probe) framed = true;
      }
    }
    XDestroyWindow(d, probe);
    XSync(d, False);
    if (framed) break;
  }
  XCloseDisplay(d);
  if (!ready) {
    stop();
    throw std::runtime_error("openbox did not start");
  }
}

PrivateDisplay::~PrivateDisplay() { stop(); }

void PrivateDisplay::stop() {
  end(manager_);
  end(server_);
  if (had_display_) setenv("DISPLAY", previous_display_.c_str(), 1);
  else unsetenv("DISPLAY");
}

bool run_tool(const std::vector<std::string>& args) {
  pid_t pid = spawn(args);
  if (pid <= 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vm::test
