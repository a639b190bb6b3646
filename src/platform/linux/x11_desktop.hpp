#pragma once
// The X11 implementations of the foreground-window and global-hotkey
// services. Each opens its own connection to the display, so neither
// disturbs the toolkit's connection. Only `app` and tests include this.
#include <memory>

#include "platform/foreground.hpp"
#include "platform/global_hotkeys.hpp"

namespace vm::platform::x11 {

// `display_name` null: $DISPLAY. Null when the display cannot be opened.
std::unique_ptr<ForegroundWindows> open_foreground_windows(const char* display_name = nullptr);

// Delivers its presses through the default GLib main context, so they run
// on the thread that runs that context's loop (the shell's main thread).
std::unique_ptr<GlobalHotkeys> open_global_hotkeys(const char* display_name = nullptr);

}  // namespace vm::platform::x11
