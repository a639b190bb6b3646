/*
 * Moves a window by a direct X request where the toolkit's scaled units cannot express the point.
 */
#include "platform/linux/x11_window_place.hpp"

#include <gdk/gdkx.h>

namespace vm::platform::x11 {

void move_to_physical(GdkWindow* window, int x, int y) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  const int scale = gdk_window_get_scale_factor(window);
  // At scale 2, (200, 100) returns here while (201, 100) goes on.
  if (scale <= 1 || (x % scale == 0 && y % scale == 0)) return;
  GdkDisplay* display = gdk_window_get_display(window);
  gdk_x11_display_error_trap_push(display);
  XMoveWindow(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(window), x, y);
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace vm::platform::x11
