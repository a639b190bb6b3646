#include "platform/linux/x11_error_trap.hpp"

namespace vm::platform::x11 {
namespace {
XErrorTrap* g_innermost = nullptr;
}

XErrorTrap::XErrorTrap(Display* display) : display_(display), outer_(g_innermost) {
  sync_if_pending();  // earlier requests' errors are not this trap's
  previous_ = XSetErrorHandler(&XErrorTrap::on_error);
  g_innermost = this;
}

XErrorTrap::~XErrorTrap() {
  sync_if_pending();
  g_innermost = outer_;
  XSetErrorHandler(previous_);
}

int XErrorTrap::sync() {
  sync_if_pending();
  return code_;
}

void XErrorTrap::sync_if_pending() {
  // Once the server has answered the last request sent, every error of the
  // requests before it has been read too (the stream is in order), so the
  // round trip of XSync would learn nothing. After a query with a reply this
  // is the common case, and a poll of several queries saves most of its
  // round trips.
  if (NextRequest(display_) - 1 > LastKnownRequestProcessed(display_)) XSync(display_, False);
}

int XErrorTrap::on_error(Display* display, XErrorEvent* event) {
  for (XErrorTrap* trap = g_innermost; trap; trap = trap->outer_) {
    if (trap->display_ == display) {
      if (trap->code_ == 0) trap->code_ = event->error_code;
      return 0;
    }
  }
  XErrorTrap* outermost = g_innermost;
  while (outermost && outermost->outer_) outermost = outermost->outer_;
  auto previous = outermost ? outermost->previous_ : nullptr;
  return previous ? previous(display, event) : 0;
}

}  // namespace vm::platform::x11
