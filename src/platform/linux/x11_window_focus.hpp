#pragma once
// Whether one of the toolkit's own windows holds the keyboard focus, asked
// of the X server. The toolkit's own record cannot be trusted for this: a
// key grab (any global hotkey, ours included) makes it think the window lost
// the focus until the key is released, though the focus never moved.
#include <gdk/gdk.h>

#include <cstdint>
#include <optional>

namespace vm::platform::x11 {

// None when `window` is not on an X11 display; false when it is unmapped.
std::optional<bool> window_holds_focus(GdkWindow* window);

// Takes `time` (an input event's, in the X server's clock) as the window's
// last user time, so the toolkit's focus requests for it carry that time and a
// manager sees the window as just used. Nothing when not on an X11 display.
void note_user_time(GdkWindow* window, std::uint32_t time);

// Asks for the keyboard focus for the (mapped) window on behalf of the user's
// input at `time`: from the window manager when one runs, as a request of the
// user's own (the toolkit's request counts as the program's, which a manager
// may refuse while another program is in use), else from the X server with
// that time. False when not on an X11 display.
bool request_focus_for_input(GdkWindow* window, std::uint32_t time);

}  // namespace vm::platform::x11
