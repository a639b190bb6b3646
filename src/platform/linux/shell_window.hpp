#pragma once
// One shell window: its GTK window and web view, and what the shell keeps of
// it; how one is made from its configuration, and the operations on it.
// Main thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/linux/key_hand_back.hpp"
#include "platform/linux/page_delivery.hpp"
#include "platform/shell.hpp"

namespace vm::platform::linux_shell {

struct ShellWindow {
  void* owner = nullptr;  // the shell that made it, for its signal handlers
  PageDelivery::PageRef page;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // owned reference
  std::string url;  // its page, loaded again when its web process ends
  bool fixed_size = false;  // not resizable by the user
  // Where it was put while hidden (physical pixels), applied once more when
  // it is shown (see move_window).
  std::optional<std::pair<int, int>> place_on_show;
  PagePresses presses;
};

// A GTK window as `config` describes it, without its view; not yet shown.
GtkWindow* new_gtk_window(const WindowConfig& config);

// The page's own background from the first frame (see the definition).
void apply_background(ShellWindow& w, std::uint32_t rgb);
void apply_click_through(ShellWindow& w, bool on);

void show_window(ShellWindow& w);
void hide_window(ShellWindow& w);
void focus_for_input(ShellWindow& w, std::uint32_t input_time);
bool window_is_focused(ShellWindow& w);
void move_window(ShellWindow& w, int x, int y);  // physical pixels
void resize_window(ShellWindow& w, int width, int height);  // physical pixels
Rect outer_rect_of(ShellWindow& w);  // physical pixels
bool shows_through(ShellWindow& w);
// Hands the window to the window manager's move while the left button is
// still down; nothing once it was released.
void start_dragging(GtkWindow* window);

}  // namespace vm::platform::linux_shell
