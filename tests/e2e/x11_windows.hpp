#pragma once
// What the X server says about a process's top-level windows: whether one is
// mapped, its geometry and whether it asked for no frame.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vm::e2e {

struct XWindowFacts {
  unsigned long id = 0;
  std::string title;
  int x = 0, y = 0, width = 0, height = 0;  // root coordinates
  bool viewable = false;
  // From _MOTIF_WM_HINTS: the window asked for no decorations.
  bool undecorated = false;
};

class XDisplay {
 public:
  XDisplay();  // throws when $DISPLAY cannot be opened
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  int screen_width() const;
  int screen_height() const;

  // The viewable top-level window of `pid` titled `title`, if there is one now.
  std::optional<XWindowFacts> find_viewable(pid_t pid, const std::string& title);

  // What the screen shows in the window's rectangle now, 3 bytes (RGB) a
  // pixel, rows packed; empty when it cannot be read.
  std::vector<unsigned char> grab_rgb(const XWindowFacts& window);

  // Waits for such a window, woken by the server's map and configure events.
  std::optional<XWindowFacts> wait_viewable(pid_t pid, const std::string& title, std::chrono::milliseconds timeout);

 struct Impl;

 private:
  Impl* impl_;
};

}  // namespace vm::e2e
