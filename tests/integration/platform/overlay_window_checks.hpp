#pragma once
// Checks of the shell's windows laid over another program's window, shared by
// the tests without a window manager and under openbox: the window's place and
// size as the X server has them, after it grows and after it shrinks.
#include <optional>
#include <vector>

#include "integration/platform/shell_harness.hpp"

namespace vm::platform::linux_shell::testing_shell {

// Where the X server has the window's own area (not a manager's frame), in
// root coordinates; none while it is not viewable.
inline std::optional<Rect> server_rect(Window xid) {
  Display* d = xdisplay();
  return H->runtime.run_on_main([&]() -> std::optional<Rect> {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, xid, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(d, xid, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return Rect{x, y, attributes.width, attributes.height};
  });
}

inline std::string describe(const std::optional<Rect>& r) {
  return r ? fmt::format("{},{} {}x{}", r->x, r->y, r->width, r->height) : std::string("not viewable");
}

inline bool same_rect(const std::optional<Rect>& a, const Rect& b) {
  return a && a->x == b.x && a->y == b.y && a->width == b.width && a->height == b.height;
}

// Polls the server until the window is at `want`: a manager moving its frame
// tells the window by events GTK may fold away, so no signal can be awaited.
inline bool wait_server_rect(Window xid, const Rect& want, std::chrono::seconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!same_rect(server_rect(xid), want)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The configuration of a window like the overlay: borderless, transparent,
// not resizable by the user, created hidden.
inline WindowConfig overlay_like(const std::string& label, bool popup) {
  WindowConfig config;
  config.label = label;
  config.title = label;
  config.x = 0;
  config.y = 0;
  config.width = 400;
  config.height = 300;
  config.visible = false;
  config.decorations = false;
  config.transparent = true;
  config.shadow = false;
  config.skip_taskbar = true;
  config.resizable = false;
  config.focusable = !popup;
  config.focused = !popup;
  config.override_redirect = popup;
  return config;
}

// Places the shown window at each rectangle in turn, growing and shrinking,
// and expects the X server to have it at exactly that place and size each time.
inline void expect_window_follows_placements(const std::string& label, const std::vector<Rect>& places) {
  const Window xid = xid_of(label);
  ASSERT_NE(xid, 0u);
  for (const Rect& want : places) {
    ASSERT_TRUE(H->shell->set_position(label, want.x, want.y).ok());
    ASSERT_TRUE(H->shell->set_size(label, want.width, want.height).ok());
    EXPECT_TRUE(wait_server_rect(xid, want))
        << label << " never became " << describe(want) << ": " << describe(server_rect(xid));
    auto now = server_rect(xid);
    if (now) {
      EXPECT_EQ(now->width, want.width) << label;
      EXPECT_EQ(now->height, want.height) << label;
    }
  }
}

// A window like the overlay and one like its badge (a popup), each shown and
// placed at every rectangle in turn; then placed while hidden, each comes
// back at its last place and size, also where that is the place it was last
// shown at before a move.
inline void expect_overlay_windows_follow_placements(const std::vector<Rect>& places) {
  for (bool popup : {false, true}) {
    const std::string label = popup ? "placed-popup" : "placed-window";
    ASSERT_TRUE(H->shell->create_window(overlay_like(label, popup)).ok());
    ASSERT_TRUE(H->shell->show(label).ok());
    ASSERT_TRUE(wait_window_signal(label, "map-event",
                                   [&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window_of(label))); }));
    ASSERT_TRUE(H->wait_ready(label));
    expect_window_follows_placements(label, places);
    ASSERT_TRUE(H->shell->hide(label).ok());
    const Rect hidden_place{50, 60, 500, 400};
    ASSERT_TRUE(H->shell->set_position(label, hidden_place.x, hidden_place.y).ok());
    ASSERT_TRUE(H->shell->set_size(label, hidden_place.width, hidden_place.height).ok());
    ASSERT_TRUE(H->shell->show(label).ok());
    // Mapped where it was put, the window may see no configure event at all.
    ASSERT_TRUE(wait_window_signal(label, "map-event",
                                   [&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window_of(label))); }));
    const Window xid = xid_of(label);
    EXPECT_TRUE(wait_server_rect(xid, hidden_place))
        << label << " came back elsewhere: " << describe(server_rect(xid));
    // Moved while shown, then put back while hidden at the place it was last
    // shown at: it comes back there, not where it was moved to.
    const Rect moved{70, 90, 500, 400};
    ASSERT_TRUE(H->shell->set_position(label, moved.x, moved.y).ok());
    EXPECT_TRUE(wait_server_rect(xid, moved)) << label << " never moved: " << describe(server_rect(xid));
    ASSERT_TRUE(H->shell->hide(label).ok());
    ASSERT_TRUE(H->shell->set_position(label, hidden_place.x, hidden_place.y).ok());
    ASSERT_TRUE(H->shell->set_size(label, 300, 200).ok());
    ASSERT_TRUE(H->shell->show(label).ok());
    ASSERT_TRUE(wait_window_signal(label, "map-event",
                                   [&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window_of(label))); }));
    const Rect put_back{hidden_place.x, hidden_place.y, 300, 200};
    EXPECT_TRUE(wait_server_rect(xid, put_back))
        << label << " stayed where it was moved while shown: " << describe(server_rect(xid));
    ASSERT_TRUE(H->shell->close(label).ok());
  }
}

}  // namespace vm::platform::linux_shell::testing_shell
