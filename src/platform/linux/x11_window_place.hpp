#pragma once
// Placing one of the toolkit's windows at a point of the screen given in
// physical pixels. The toolkit places a window in its own units, the physical
// ones divided by the window's scale, so at scale 2 a window put at x 201
// would land at 200.
#include <gdk/gdk.h>

namespace vm::platform::x11 {

// Moves the top-level window to (`x`, `y`) in physical pixels (under a window
// manager: asks it to) when the toolkit's own move cannot reach that point.
// Nothing when `window` is not on an X11 display or not realized.
void move_to_physical(GdkWindow* window, int x, int y);

}  // namespace vm::platform::x11
