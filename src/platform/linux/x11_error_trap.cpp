#include "platform/linux/x11_error_trap.hpp"

namespace vm::platform::x11 {
namespace {
XErrorTrap* g_innermost = nullptr;
}

XErrorTrap::XErrorTrap(Display* display) : display_(display), outer_(g_innermost) {
  XSync(display_, False);  // earlier requests' errors are not this trap's
  previous_ = XSetErrorHandler(&XErrorTrap::on_error);
  g_innermost = this;
}

XErrorTrap::~XErrorTrap() {
  XSync(display_, False);
  g_innermost = outer_;
  XSetErrorHandler(previous_);
}

int XErrorTrap::sync() {
  XSync(display_, False);
  return code_;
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
