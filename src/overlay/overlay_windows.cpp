/*
 * Creates the two overlay windows hidden and carries out the steps the toggle and the follower are
 * built from: finding the game in front, placing a window over it, raising it, telling the page
 * and hiding it again. The toggle stores the game's window id through remember_game_window before
 * it shows the overlay. raise_over_game falls back on that id, and hide_overlay_window uses it to
 * give the focus back.
 */
#include "overlay/overlay_windows.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "overlay/overlay_state.hpp"
#include "platform/foreground.hpp"

namespace vm::overlay {
namespace {

// 0 means that no game window has been remembered; both readers test for it before they use the
// id.
std::atomic<platform::ForeignWindowId>& last_game_window() {
  static std::atomic<platform::ForeignWindowId> window{0};
  return window;
}

platform::WindowConfig common_config(const char* label, const char* title) {
  platform::WindowConfig config;
  config.label = label;
  config.title = title;
  config.url = "index.html";
  config.x = 0;
  config.y = 0;
  config.visible = false;
  config.transparent = true;
  config.decorations = false;
  config.shadow = false;
  config.skip_taskbar = true;
  config.resizable = false;
  config.always_on_top = false;
  return config;
}

}  // namespace

platform::WindowConfig overlay_window_config(const std::optional<platform::MonitorInfo>& monitor) {
  platform::WindowConfig config = common_config(kOverlayLabel, kOverlayTitle);
  double width = 1920, height = 1080;
  // The test for a positive scale also keeps the division defined. A 2560 x 1440 monitor at scale
  // 2 gives 1280 x 720.
  if (monitor && monitor->scale > 0) {
    width = monitor->width / monitor->scale;
    height = monitor->height / monitor->scale;
  }
  // The cast drops any fraction. This is only the size at creation: place_window later sets the
  // game's client area in physical pixels.
  config.width = static_cast<int>(width);
  config.height = static_cast<int>(height);
  return config;
}

platform::WindowConfig indicator_window_config() {
  platform::WindowConfig config = common_config(kIndicatorLabel, kIndicatorTitle);
  config.width = kIndicatorLogicalSize;
  config.height = kIndicatorLogicalSize;
  config.focusable = false;
  config.focused = false;
  // Without a frame of the window manager's, clicks fall through to the game.
  config.override_redirect = true;
  return config;
}

bool find_webview_window(AppHandle& app, const char* label) {
  return app.shell != nullptr && app.shell->has_window(label);
}

bool ensure_overlay_window(AppHandle& app) {
  if (!app.shell) return false;
  if (app.shell->has_window(kOverlayLabel)) return true;
  (void)app.shell->create_window(overlay_window_config(app.shell->primary_monitor()));
  // Looks the window up again instead of going by the result of the creation, so true means that
  // it can be found by its label now.
  return app.shell->has_window(kOverlayLabel);
}

void ensure_overlay_indicator_window(AppHandle& app) {
  if (!app.shell || app.shell->has_window(kIndicatorLabel)) return;
  if (!app.shell->create_window(indicator_window_config())) return;
  (void)app.shell->set_click_through(kIndicatorLabel, true);
  (void)app.shell->set_focusable(kIndicatorLabel, false);
}

std::optional<platform::ForegroundWindow> game_foreground_window(AppHandle& app, std::uint32_t pid) {
  if (!app.foreground) return std::nullopt;
  auto window = app.foreground->foreground();
  // A game that runs behind another window counts as not found, which is why the toggle does not
  // open the overlay over some other program.
  if (!window || window->pid != pid) return std::nullopt;
  return window;
}

bool is_game_window_foreground(AppHandle& app, std::uint32_t pid) { return game_foreground_window(app, pid).has_value(); }

std::optional<OverlayRect> game_client_rect(AppHandle& app, std::uint32_t pid) {
  auto window = game_foreground_window(app, pid);
  if (!window) return std::nullopt;
  return client_rect_of(app, window->id);
}

std::optional<OverlayRect> client_rect_of(AppHandle& app, platform::ForeignWindowId window) {
  if (!app.foreground) return std::nullopt;
  auto rect = app.foreground->client_rect(window);
  if (!rect) return std::nullopt;
  // The lower bound comes before the cast to unsigned: a width of 0 becomes 1, and a width of -1
  // becomes 1 rather than 4294967295.
  return OverlayRect{rect->x, rect->y, static_cast<std::uint32_t>(std::max(1, rect->width)),
                     static_cast<std::uint32_t>(std::max(1, rect->height))};
}

void place_window(AppHandle& app, const char* label, const OverlayRect& rect) {
  if (!app.shell) return;
  (void)app.shell->set_position(label, rect.x, rect.y);
  (void)app.shell->set_size(label, static_cast<int>(rect.width), static_cast<int>(rect.height));
}

void raise_over_game(AppHandle& app, const char* label, platform::ForeignWindowId game) {
  if (!app.shell) return;
  // follower_pass gives 0 when the overlay has the focus and the game is not in front; the
  // remembered window then stands in. If that is 0 too, nothing is raised.
  if (game == 0) game = last_game_window().load();
  if (game != 0) (void)app.shell->raise_above(label, game);
}

std::string overlay_visibility_script(bool visible) {
  const char* word = visible ? "true" : "false";
  // Doubled braces are fmt's escape for a single one, so just two places are filled, both with the
  // same word. The variable keeps the state for page code that reads it later, while the event
  // reaches only those listening at that moment.
  return fmt::format(
      "window.__VORN_OVERLAY_VISIBLE__={};window.dispatchEvent(new "
      "CustomEvent('vornmarch-overlay-visibility',{{detail:{}}}));",
      word, word);
}

void push_overlay_visibility(AppHandle& app, bool visible) {
  if (!app.shell) return;
  (void)app.shell->eval_script(kOverlayLabel, overlay_visibility_script(visible));
}

void hide_overlay_window(AppHandle& app) {
  if (!find_webview_window(app, kOverlayLabel)) return;
  // Asked before the hide, since a hidden window no longer has the focus and the answer would be
  // lost.
  auto focused = app.shell->is_focused(kOverlayLabel);
  push_overlay_visibility(app, false);
  (void)app.shell->set_always_on_top(kOverlayLabel, false);
  (void)app.shell->hide(kOverlayLabel);
  // Hiding a focused window on X11 leaves the focus with no one.
  const platform::ForeignWindowId game = last_game_window().load();
  // The game is activated only if the overlay had the focus; otherwise a player who has moved on
  // to another window would be pulled back into the game.
  if (focused && *focused && game != 0 && app.foreground) (void)app.foreground->activate(game);
}

void hide_overlay_indicator(AppHandle& app) {
  if (!find_webview_window(app, kIndicatorLabel)) return;
  (void)app.shell->set_always_on_top(kIndicatorLabel, false);
  (void)app.shell->hide(kIndicatorLabel);
}

void remember_game_window(platform::ForeignWindowId window) { last_game_window().store(window); }

void on_overlay_page_loaded(AppHandle& app, const std::string& label) {
  // Sends the player's wish, not whether the window is on screen, so an overlay shown unseen over
  // the game still gets false.
  if (label == kOverlayLabel) push_overlay_visibility(app, overlay_visible());
}

}  // namespace vm::overlay
