#include "platform/linux/x11_window_focus.hpp"

#include <gdk/gdkx.h>

namespace vm::platform::x11 {
namespace {

// The toolkit may focus a child of its top-level window (its focus window
// for WM_TAKE_FOCUS), so the focus counts when it is `top` or inside it.
constexpr int kMaxTreeDepth = 32;

bool is_inside(Display* d, Window w, Window top) {
  for (int depth = 0; depth < kMaxTreeDepth && w != None; ++depth) {
    if (w == top) return true;
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (w == root) return false;
    w = parent;
  }
  return false;
}

}  // namespace

std::optional<bool> window_holds_focus(GdkWindow* window) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
  if (!gdk_window_is_viewable(window)) return false;
  GdkDisplay* display = gdk_window_get_display(window);
  Display* d = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  const bool inside = focus != None && focus != PointerRoot && is_inside(d, focus, GDK_WINDOW_XID(window));
  // A window gone while the tree was walked simply does not hold the focus.
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  return inside && !failed;
}

bool request_focus_for_input(GdkWindow* window, std::uint32_t time) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return false;
  GdkDisplay* display = gdk_window_get_display(window);
  Display* d = GDK_DISPLAY_XDISPLAY(display);
  const Window xid = GDK_WINDOW_XID(window);
  gdk_x11_display_error_trap_push(display);
  if (gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(window),
                                          gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"))) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a direct action of the user
    event.xclient.data.l[1] = static_cast<long>(time);
    XSendEvent(d, GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(window))), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    XRaiseWindow(d, xid);
    XSetInputFocus(d, xid, RevertToParent, static_cast<Time>(time));
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return true;
}

void note_user_time(GdkWindow* window, std::uint32_t time) {
  if (!window || !GDK_IS_X11_WINDOW(window) || time == 0) return;
  gdk_x11_window_set_user_time(window, time);
}

}  // namespace vm::platform::x11
