#pragma once
// Keeping one of the toolkit's windows above a window of another program.
// Keep-above alone does not do it: a window manager stacks a focused
// fullscreen window above every keep-above window.
#include <gdk/gdk.h>

namespace vm::platform::x11 {

// Raises `window` to the top now. A window the manager handles is also marked
// as belonging to `other` (WM_TRANSIENT_FOR): a manager keeps such a window
// above the one it belongs to, in whatever layer that one is. Nothing when
// `window` is not on an X11 display or not realized; a vanished `other` is
// no error.
void raise_above(GdkWindow* window, unsigned long other);

}  // namespace vm::platform::x11
