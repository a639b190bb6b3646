#pragma once
// Process-wide overlay state shared by the launch, the game session and the
// overlay itself: the game the overlay follows, whether the player asked for
// the overlay, and the session counter that ends a game's window follower.
// Each value has its own lock (or is atomic) and none is held across a call.
#include <cstdint>
#include <optional>

#include "core/app_handle.hpp"

namespace vm::overlay {

// OVERLAY_GAME_PID: the process id of the game the overlay follows.
std::optional<std::uint32_t> overlay_game_pid();
void set_overlay_game_pid(std::optional<std::uint32_t> pid);
// Clears it only while it still names `pid`; true when it did.
bool clear_overlay_game_pid_if(std::uint32_t pid);

// OVERLAY_VISIBLE: the player asked for the overlay to be shown.
bool overlay_visible();
void set_overlay_visible(bool visible);

// OVERLAY_SESSION: 0 at start, only ever incremented by one.
std::uint64_t overlay_session();
// Adds one and gives the new value: the number of the game that starts now.
std::uint64_t begin_overlay_session();
// Adds one only while the counter still holds `session` (a newer game has
// not started since); true when it did. This ends that game's follower.
bool end_overlay_session(std::uint64_t session);

// OVERLAY_INDICATOR_ENABLED: the indicator switch. Read from the settings
// store ("overlay_indicator_enabled") on the first read of the process only.
inline constexpr const char* kOverlayIndicatorEnabledKey = "overlay_indicator_enabled";
bool overlay_indicator_enabled(AppHandle& app);
void store_overlay_indicator_enabled(bool enabled);
// What the store says: its boolean, or true when absent, of another type, or
// when the store cannot be opened.
bool load_overlay_indicator_enabled(AppHandle& app);

}  // namespace vm::overlay
