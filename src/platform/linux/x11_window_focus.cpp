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

}  // namespace vm::platform::x11
