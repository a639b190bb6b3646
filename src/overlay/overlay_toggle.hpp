#pragma once
// When the overlay windows are shown, hidden and moved: the toggle (hotkey and
// `toggle_overlay`), the overlay's commands, and the game-window follower that
// every 300 ms keeps the overlay on the game, hides it while the player is
// elsewhere, and keeps the badge in the game's top-right corner.
#include <chrono>
#include <cstdint>
#include <optional>

#include "core/app_handle.hpp"
#include "core/commands.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "overlay/overlay_windows.hpp"

namespace vm::overlay {

inline constexpr std::chrono::milliseconds OVERLAY_FOLLOW_INTERVAL{300};

// Opens the overlay over the game in front, or closes it when it is open.
// `input_time`: the time of the input event that asked for it (the hotkey
// press), which the overlay's focus request carries; 0 when there is none.
void toggle_overlay_visibility(AppHandle& app, std::uint32_t input_time = 0);

// Whether the overlay's hotkey is wanted now: a game runs and its window is
// in front, or the overlay the player opened is shown; false when another
// window is in front or no game runs; none when no window is in front.
std::optional<bool> overlay_hotkey_wanted(AppHandle& app);

// Holds the overlay hotkey's keys when `wanted`, lets them go otherwise, so
// they reach other windows while neither the game nor the overlay is in
// front. Main thread.
void hold_overlay_hotkey(AppHandle& app, bool wanted);

// Command bodies.
Json close_overlay(AppHandle& app);
bool get_overlay_indicator_enabled(AppHandle& app);
Result<Json> set_overlay_indicator_enabled(AppHandle& app, bool enabled);

// The badge in the top-right corner of the game's client area.
OverlayRect indicator_badge_rect(const OverlayRect& client);

// One follower's own state.
struct FollowerState {
  std::uint64_t session = 0;
  std::optional<OverlayRect> last_overlay_placement;
  std::optional<OverlayRect> last_indicator_placement;
  bool overlay_drawn = false;  // the overlay window has been shown once
};

// One pass after the sleep; false when the follower ends (another game's
// session, or no game). Runs on the main thread.
bool follower_pass(AppHandle& app, FollowerState& state);

// Starts the follower of the game with OVERLAY_SESSION number `session`: a
// pass every OVERLAY_FOLLOW_INTERVAL, each as one task on the main thread,
// until a pass ends it. Nobody waits for it.
void follow_game_window(AppHandle& app, std::uint64_t session);

// The launch's overlay steps: at a game's start the two windows (the
// indicator only while its switch is on), at its end both closed.
void create_game_overlay_windows(AppHandle& app);
void close_game_overlay_windows(AppHandle& app);

void register_overlay_commands(CommandTable& table);

}  // namespace vm::overlay
