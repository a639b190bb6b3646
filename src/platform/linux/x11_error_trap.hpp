#pragma once
// Catches the X errors of one display connection for a stretch of calls, so a
// window of another program that vanished mid-query is a failed query instead
// of Xlib's default handler ending the process. Errors of other connections
// still go to the handler that was installed before. Main thread (or one
// thread) only: the handler is process-wide.
#include <X11/Xlib.h>

namespace vm::platform::x11 {

class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();  // syncs, then puts the previous handler back
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the server to answer every request so far; the first error
  // code caught since the trap began (0 for none).
  int sync();
  bool failed() { return sync() != 0; }

 private:
  Display* display_;
  XErrorTrap* outer_;
  int (*previous_)(Display*, XErrorEvent*);
  int code_ = 0;

  void sync_if_pending();

  static int on_error(Display* display, XErrorEvent* event);
};

}  // namespace vm::platform::x11
