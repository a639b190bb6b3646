#pragma once
// Whether one of the toolkit's own windows holds the keyboard focus, asked
// of the X server. The toolkit's own record cannot be trusted for this: a
// key grab (any global hotkey, ours included) makes it think the window lost
// the focus until the key is released, though the focus never moved.
#include <gdk/gdk.h>

#include <optional>

namespace vm::platform::x11 {

// None when `window` is not on an X11 display; false when it is unmapped.
std::optional<bool> window_holds_focus(GdkWindow* window);

}  // namespace vm::platform::x11
