// A small X client that stands in for a game: one top-level window of its
// own process. Prints "window <id>" once it is mapped, "click <x>,<y>" for
// each button press, "key <keysym name>" (with " shift" while Shift is down)
// for each key press it gets, and ends when its standard input closes.
//   x_test_window TITLE X Y WIDTH HEIGHT [--no-pid] [--focus]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  bool with_pid = true, focus = false;
  for (int i = 6; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-pid") == 0) with_pid = false;
    if (std::strcmp(argv[i], "--focus") == 0) focus = true;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 3;
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
  const unsigned w = std::strtoul(argv[4], nullptr, 10), h = std::strtoul(argv[5], nullptr, 10);
  Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, w, h, 0, 0, 0x3c5a2d);
  XStoreName(d, win, argv[1]);
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = static_cast<int>(w);
  hints.height = static_cast<int>(h);
  XSetWMNormalHints(d, win, &hints);
  if (with_pid) {
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
  }
  XSelectInput(d, win, StructureNotifyMask | ButtonPressMask | KeyPressMask);
  // Takes the focus when a window manager offers it.
  XWMHints wm_hints{};
  wm_hints.flags = InputHint;
  wm_hints.input = True;
  XSetWMHints(d, win, &wm_hints);
  XMapWindow(d, win);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify) break;
  }
  if (focus) XSetInputFocus(d, win, RevertToParent, CurrentTime);
  XSync(d, False);
  std::printf("window %lu\n", static_cast<unsigned long>(win));
  std::fflush(stdout);

  pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(d), POLLIN, 0}};
  for (;;) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == ButtonPress) {
        std::printf("click %d,%d\n", e.xbutton.x, e.xbutton.y);
        std::fflush(stdout);
      }
      if (e.type == KeyPress) {
        const char* name = XKeysymToString(XLookupKeysym(&e.xkey, 0));
        std::printf("key %s%s\n", name ? name : "?", (e.xkey.state & ShiftMask) ? " shift" : "");
        std::fflush(stdout);
      }
    }
    if (poll(fds, 2, -1) < 0) break;
    if (fds[0].revents) {
      char buf[64];
      if (read(0, buf, sizeof buf) <= 0) break;
    }
  }
  XCloseDisplay(d);
  return 0;
}
