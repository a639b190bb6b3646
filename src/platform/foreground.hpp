#pragma once
// The desktop's foreground window as the overlay needs it: which window is in
// front and which process owns it, its client area in screen coordinates, and
// handing the focus back to it. Windows of other programs may vanish at any
// moment: a vanished window is simply "none", never an error or a crash.
#include <cstdint>
#include <optional>

namespace vm::platform {

using ForeignWindowId = std::uint64_t;

struct ForegroundWindow {
  ForeignWindowId id = 0;              // the client window (never a window manager's frame)
  std::optional<std::uint32_t> pid;    // its owning process, when the system can tell
};

struct ScreenRect {
  int x = 0, y = 0;           // top-left of the client area, physical screen pixels
  int width = 0, height = 0;  // as the system reports them (may be 0)
};

class ForegroundWindows {
 public:
  virtual ~ForegroundWindows() = default;
  // The window that has the focus now, if any.
  virtual std::optional<ForegroundWindow> foreground() = 0;
  // The client area of `window`; none when it no longer exists.
  virtual std::optional<ScreenRect> client_rect(ForeignWindowId window) = 0;
  // Gives the keyboard focus to `window`; false when that failed.
  virtual bool activate(ForeignWindowId window) = 0;
};

}  // namespace vm::platform
