#pragma once
// The overlay's system-wide shortcut: kept as text under "overlay_hotkey"
// ("Shift+Tab" when nothing is stored), registered at start-up and whenever
// the player records a new one; each press runs the overlay toggle.
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/commands.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/global_hotkeys.hpp"

namespace vm::overlay {

inline constexpr const char* kOverlayHotkeyKey = "overlay_hotkey";
inline constexpr const char* DEFAULT_OVERLAY_HOTKEY = "Shift+Tab";

// The stored text exactly as stored (even empty), else "Shift+Tab".
std::string load_overlay_hotkey(AppHandle& app);

// Registers `text` as the overlay's shortcut. The new one is taken before the
// old one is released, so a text that cannot be registered leaves the old
// one working; a text naming the registered combination changes nothing.
// Error: "Failed to register hotkey: {}".
Status register_overlay_hotkey(AppHandle& app, const std::string& text);

// The text last registered successfully (empty before the first).
std::string current_overlay_hotkey();

// The press handler: a press toggles the overlay, a release does nothing.
void on_overlay_hotkey(AppHandle& app, const platform::Shortcut& shortcut, platform::HotkeyState state);

// Command bodies.
std::string get_overlay_hotkey(AppHandle& app);
// Answers null only when the shortcut is registered and stored.
Result<Json> set_overlay_hotkey(AppHandle& app, const std::string& shortcut);

// The start-up step: registers the stored shortcut; a failure is the line
// "Hotkey init failed: {}" on standard error. From then on the shortcut's keys
// are held only while the game's window or the overlay is in front: everywhere
// else they do what they always do (Shift+Tab moves the focus backwards).
void setup_overlay_hotkey(AppHandle& app);

// Holds the shortcut's keys when the toggle wants them (overlay_hotkey_wanted),
// with what is in front looked up now. Main thread.
void update_overlay_hotkey_hold(AppHandle& app);

void register_overlay_hotkey_commands(CommandTable& table);

}  // namespace vm::overlay
