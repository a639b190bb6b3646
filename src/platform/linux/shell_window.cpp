#include "platform/linux/shell_window.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/linux/x11_window_focus.hpp"
#include "platform/linux/x11_window_place.hpp"

namespace vm::platform::linux_shell {
namespace {

// Minimum and maximum size both `width` x `height` (logical pixels).
void hold_size(GtkWindow* window, int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

}  // namespace

GtkWindow* new_gtk_window(const WindowConfig& config) {
  auto* window = GTK_WINDOW(gtk_window_new(config.override_redirect ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL));
  GtkWidget* widget = GTK_WIDGET(window);
  gtk_widget_set_name(widget, config.label.c_str());
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, std::max(1, config.width), std::max(1, config.height));
  if (config.min_width || config.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_width.value_or(1);
    geometry.min_height = config.min_height.value_or(1);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (config.x && config.y) {
    gtk_window_move(window, *config.x, *config.y);
  } else if (config.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_decorated(window, config.decorations);
  // A window the user may not resize is held at its size by its size hints
  // alone, which it takes anew with every size it is given. One that GTK
  // keeps from resizing takes the largest size its page ever asked for, so
  // it would never shrink again.
  if (!config.resizable) hold_size(window, std::max(1, config.width), std::max(1, config.height));
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_accept_focus(window, config.focusable);
  gtk_window_set_focus_on_map(window, config.focusable && config.focused);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  if (config.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
      gtk_widget_set_visual(widget, visual);
    }
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  return window;
}

// The view draws this colour until the page paints, and the window behind
// it too, so neither the webview's white nor the theme's grey ever shows.
void apply_background(ShellWindow& w, std::uint32_t rgb) {
  GdkRGBA colour{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
  webkit_web_view_set_background_color(w.view, &colour);
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = fmt::format("window {{ background-color: #{:06x}; }}", rgb & 0xffffffu);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(w.window)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

void apply_click_through(ShellWindow& w, bool on) {
  cairo_region_t* empty = cairo_region_create();
  // Set on the widget so it survives realize; applied to the X window too
  // when it exists already.
  gtk_widget_input_shape_combine_region(GTK_WIDGET(w.window), on ? empty : nullptr);
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window))) {
    gdk_window_input_shape_combine_region(gdk, on ? empty : nullptr, 0, 0);
  }
  cairo_region_destroy(empty);
}

void show_window(ShellWindow& w) {
  gtk_widget_show(GTK_WIDGET(w.window));
  auto place = std::exchange(w.place_on_show, std::nullopt);
  if (place && gtk_widget_get_mapped(GTK_WIDGET(w.window))) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
    gtk_window_move(w.window, place->first / scale, place->second / scale);
    x11::move_to_physical(gtk_widget_get_window(GTK_WIDGET(w.window)), place->first, place->second);
  }
}

void hide_window(ShellWindow& w) {
  gtk_widget_hide(GTK_WIDGET(w.window));
  // Unmapped at the server before the caller goes on: a focus given to
  // another window right after must not be undone by this unmap.
  gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(w.window)));
}

void focus_for_input(ShellWindow& w, std::uint32_t input_time) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
  if (input_time == 0 || !gdk || !gtk_widget_get_mapped(GTK_WIDGET(w.window))) {
    return gtk_window_present(w.window);
  }
  // GTK's own request would carry its last user time, which may be older
  // than another program's focus change since: the X server ignores that.
  x11::note_user_time(gdk, input_time);
  if (!x11::request_focus_for_input(gdk, input_time)) gtk_window_present_with_time(w.window, input_time);
}

bool window_is_focused(ShellWindow& w) {
  // The server's answer where there is one: GTK's own turns false while
  // any key grab is active, which is just when a hotkey is handled.
  if (auto held = x11::window_holds_focus(gtk_widget_get_window(GTK_WIDGET(w.window)))) return *held;
  return gtk_window_is_active(w.window) || gtk_window_has_toplevel_focus(w.window);
}

void move_window(ShellWindow& w, int x, int y) {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
  gtk_window_move(w.window, x / scale, y / scale);
  // GTK moves a shown window at once but keeps its last own request as
  // the window's place; a hidden window put back at that place is then
  // taken as not moved, and is shown where it was moved to meanwhile.
  // Moved again once shown, it goes where it was put.
  w.place_on_show.reset();
  if (!gtk_widget_get_mapped(GTK_WIDGET(w.window))) {
    w.place_on_show = std::pair{x, y};
  } else {
    // GTK's units are physical pixels divided by the scale: a point
    // between two of them is reached at the server.
    x11::move_to_physical(gtk_widget_get_window(GTK_WIDGET(w.window)), x, y);
  }
}

void resize_window(ShellWindow& w, int width, int height) {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
  // Rounded up: a window one physical pixel short would leave that column
  // of what it lies over uncovered.
  const int logical_width = std::max(1, (width + scale - 1) / scale);
  const int logical_height = std::max(1, (height + scale - 1) / scale);
  if (w.fixed_size) {
    hold_size(w.window, logical_width, logical_height);
    gtk_window_set_default_size(w.window, logical_width, logical_height);
  }
  gtk_window_resize(w.window, logical_width, logical_height);
}

Rect outer_rect_of(ShellWindow& w) {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
  GdkRectangle r{};
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
  if (gdk && gtk_widget_get_mapped(GTK_WIDGET(w.window))) {
    gdk_window_get_frame_extents(gdk, &r);
  } else {
    gtk_window_get_position(w.window, &r.x, &r.y);
    gtk_window_get_size(w.window, &r.width, &r.height);
  }
  return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

bool shows_through(ShellWindow& w) {
  GtkWidget* widget = GTK_WIDGET(w.window);
  GdkScreen* screen = gtk_widget_get_screen(widget);
  GdkVisual* alpha = gdk_screen_get_rgba_visual(screen);
  // Only a window made transparent paints its own background.
  return gtk_widget_get_app_paintable(widget) && alpha && gtk_widget_get_visual(widget) == alpha &&
         gdk_screen_is_composited(screen);
}

// A press already released would leave the window glued to the pointer.
void start_dragging(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gdk || !pointer) return;
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &mask);
  if (!(mask & GDK_BUTTON1_MASK)) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace vm::platform::linux_shell
