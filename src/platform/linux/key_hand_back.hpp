#pragma once
// Key presses handed back by the page. The web view shows a press to its
// page and, when the page did not use it, hands it back to GTK a moment
// later; the view passes the next press that reaches it on to its parent
// instead of the page, taking it for that one. GTK drops a key event whose
// window is hidden by then, so a press handed back after a hide (the
// hotkey's modifier reaches the open overlay just before the hotkey hides
// it) would cost the first key press after the window is shown again. Such
// a press is given to the view directly, which then lets it go as GTK would
// have.
#include <cstddef>
#include <deque>

#include <gtk/gtk.h>

namespace vm::platform::linux_shell {

class PagePresses {
 public:
  // Runs before the view's own handling: a press seen before is one coming
  // back, any other one goes to the page.
  void seen_by_view(const GdkEventKey& event);
  // Whether the view passed this press to its page and has not had it back.
  bool held_by_page(const GdkEventKey& event) const;

 private:
  // A key press as the web view saw it; a copy handed back is the same press.
  struct Mark {
    guint32 time;
    guint16 keycode;
    guint state;
    bool operator==(const Mark&) const = default;
  };
  static constexpr std::size_t kKept = 16;
  static Mark mark_of(const GdkEventKey& event) { return Mark{event.time, event.hardware_keycode, event.state}; }

  std::deque<Mark> presses_;  // the last ones the view passed to its page
};

// Whether a press for a hidden window is one its view must take back (see
// above): a press, its window no longer viewable.
inline bool is_press_for_hidden_window(const GdkEventKey& event) {
  return event.type == GDK_KEY_PRESS && event.window && !gdk_window_is_viewable(event.window);
}

}  // namespace vm::platform::linux_shell
