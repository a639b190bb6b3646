#include "platform/linux/x11_window_stacking.hpp"

#include <gdk/gdkx.h>

namespace vm::platform::x11 {

void raise_above(GdkWindow* window, unsigned long other) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  GdkDisplay* display = gdk_window_get_display(window);
  Display* d = GDK_DISPLAY_XDISPLAY(display);
  const Window xid = GDK_WINDOW_XID(window);
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attributes{};
  // An override-redirect window has no manager to tell: the raise holds it.
  if (other != None && XGetWindowAttributes(d, xid, &attributes) && !attributes.override_redirect) {
    XSetTransientForHint(d, xid, static_cast<Window>(other));
  }
  // Asked of the manager when one runs (it sees the raise as a restack request).
  XRaiseWindow(d, xid);
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace vm::platform::x11
