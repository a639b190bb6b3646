#pragma once
// What the X server says about a process's windows (found by owner pid and
// title, also inside a window manager's frames): whether one is mapped, its
// geometry, whether it asked for no frame, who has the keyboard focus and
// who holds a key grab. Shared by the real-app tests and the benchmarks.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vm::e2e {

// The titles of the launcher's windows and of the demo game's.
inline constexpr const char* kMainTitle = "Vornmarch";
inline constexpr const char* kOverlayTitle = "Vornmarch Overlay";
inline constexpr const char* kIndicatorTitle = "Vornmarch Overlay Indicator";
inline constexpr const char* kGameTitle = "Vornmarch Demo Game";

// How long a window may take to appear, move or take the focus: far longer
// than it ever does, for a loaded 2-core machine.
inline constexpr std::chrono::milliseconds kWindowTimeout{30000};

struct XWindowFacts {
  unsigned long id = 0;
  std::string title;
  int x = 0, y = 0, width = 0, height = 0;  // root coordinates
  bool viewable = false;
  // From _MOTIF_WM_HINTS: the window asked for no decorations.
  bool undecorated = false;
};

// "<id> at <x>,<y> <w>x<h> viewable <bool>", or "nothing": for failure messages.
std::string describe(const std::optional<XWindowFacts>& window);

// Polls `probe` every 20 ms until it holds or `timeout` passes: for what the
// test cannot be told about, with a deadline no healthy run comes near.
template <typename Probe>
bool eventually(Probe&& probe, std::chrono::milliseconds timeout = kWindowTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!probe()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// One connection to $DISPLAY. X errors on it are ignored: a window can vanish
// between being listed and being asked about, and Xlib's default handler
// would end the process.
class XDisplay {
 public:
  XDisplay();  // throws when $DISPLAY cannot be opened
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  int screen_width() const;
  int screen_height() const;

  // The window of `pid` titled `title`, mapped or not, if there is one now.
  std::optional<XWindowFacts> find(pid_t pid, const std::string& title);

  // The viewable window of `pid` titled `title`, if there is one now.
  std::optional<XWindowFacts> find_viewable(pid_t pid, const std::string& title);

  // What the screen shows in the window's rectangle now, 3 bytes (RGB) a
  // pixel, rows packed; empty when it cannot be read.
  std::vector<unsigned char> grab_rgb(const XWindowFacts& window);

  // Waits for such a window, woken by the server's map and configure events.
  std::optional<XWindowFacts> wait_viewable(pid_t pid, const std::string& title, std::chrono::milliseconds timeout);

  // The top-level window that has the keyboard focus: under a manager the
  // client it calls active, else the input focus's top-level window.
  unsigned long focused();

  // Asks once for `window` to get the keyboard focus: from the manager when
  // one runs (as a pager asks), else directly.
  void request_focus(unsigned long window);

  // Asks until `window` has the focus or `timeout` passes: without a manager
  // a window that maps or raises later can take the focus back.
  bool focus(unsigned long window, std::chrono::milliseconds timeout = kWindowTimeout);

  // How many rectangles the window's input shape has (0: it takes no
  // pointer input), -1 when it cannot be read.
  int input_shape_rectangles(unsigned long window);

  // True when another client holds the key (a keysym) with exactly these
  // modifiers on the root window: the server refuses our grab of it.
  bool key_grabbed_elsewhere(unsigned long keysym, unsigned int modifiers);
  // Waits until another client holds it: the launcher holds its hotkey only
  // while the game's window or the overlay is in front, and takes it a moment
  // after the front changed (without a window manager at the overlay
  // follower's next pass). False when it never did.
  bool wait_key_grabbed_elsewhere(unsigned long keysym, unsigned int modifiers,
                                  std::chrono::milliseconds timeout = kWindowTimeout);
  // The same for the overlay's default hotkey, Shift+Tab.
  bool wait_default_hotkey_held(std::chrono::milliseconds timeout = kWindowTimeout);

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace vm::e2e
