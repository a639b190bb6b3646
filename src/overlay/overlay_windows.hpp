#pragma once
// The two overlay windows laid over the running game: "overlay" (the
// transparent, borderless page as large as the game's client area) and
// "overlay-indicator" (the small badge in the game's corner). Windows are
// never held: every operation looks them up by label and skips what it cannot
// find, and every window error is dropped.
#include <cstdint>
#include <optional>
#include <string>

#include "core/app_handle.hpp"
#include "platform/foreground.hpp"
#include "platform/shell.hpp"

namespace vm::overlay {

inline constexpr const char* kOverlayLabel = "overlay";
inline constexpr const char* kIndicatorLabel = "overlay-indicator";
inline constexpr const char* kOverlayTitle = "Vornmarch Overlay";
inline constexpr const char* kIndicatorTitle = "Vornmarch Overlay Indicator";
inline constexpr int kIndicatorLogicalSize = 48;

// A screen rectangle in physical pixels; width and height are at least 1.
struct OverlayRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 1, height = 1;
  bool operator==(const OverlayRect&) const = default;
};

// The creation attributes of both windows. The overlay is as large as the
// monitor in logical units (1920 x 1080 when it cannot be read).
platform::WindowConfig overlay_window_config(const std::optional<platform::MonitorInfo>& monitor);
platform::WindowConfig indicator_window_config();

bool find_webview_window(AppHandle& app, const char* label);
// Creates "overlay" hidden when it does not exist; true when it exists afterwards.
bool ensure_overlay_window(AppHandle& app);
// Creates "overlay-indicator" hidden, click-through and not focusable, when it
// does not exist; an existing one is left untouched.
void ensure_overlay_indicator_window(AppHandle& app);

// The foreground window when it belongs to `pid`.
std::optional<platform::ForegroundWindow> game_foreground_window(AppHandle& app, std::uint32_t pid);
bool is_game_window_foreground(AppHandle& app, std::uint32_t pid);
std::optional<OverlayRect> game_client_rect(AppHandle& app, std::uint32_t pid);
// The client area of a window already found in front (width and height at
// least 1); none when it has gone since.
std::optional<OverlayRect> client_rect_of(AppHandle& app, platform::ForeignWindowId window);

// Moves, then sizes the window (physical pixels).
void place_window(AppHandle& app, const char* label, const OverlayRect& rect);
// Raises the shown window above the game's window (`game`; 0: the one the
// overlay was last opened over) and keeps it there: done after each show and
// each placement, since the game can be raised above it meanwhile (a
// fullscreen game in front is).
void raise_over_game(AppHandle& app, const char* label, platform::ForeignWindowId game);

// The script that tells the overlay page whether it is shown.
std::string overlay_visibility_script(bool visible);
void push_overlay_visibility(AppHandle& app, bool visible);

// When "overlay" exists: the false signal, always-on-top off, hide. When the
// overlay held the focus, it goes back to the game's window.
void hide_overlay_window(AppHandle& app);
// When "overlay-indicator" exists: always-on-top off, hide.
void hide_overlay_indicator(AppHandle& app);

// The game window the overlay was last opened over (the focus goes back to it).
void remember_game_window(platform::ForeignWindowId window);

// Sends the current wish again when the overlay's page has (re)loaded: a
// signal evaluated before the page loaded is lost.
void on_overlay_page_loaded(AppHandle& app, const std::string& label);

}  // namespace vm::overlay
