#include "overlay/overlay_toggle.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/runtime.hpp"
#include "core/settings_store.hpp"
#include "overlay/overlay_state.hpp"
#include "platform/global_hotkeys.hpp"

namespace vm::overlay {
namespace {

// Window queries that fail count as false.
bool query(const Result<bool>& answer) { return answer.ok() && *answer; }

void show_overlay_on_top(AppHandle& app, platform::ForeignWindowId game) {
  (void)app.shell->set_click_through(kOverlayLabel, false);
  (void)app.shell->set_focusable(kOverlayLabel, true);
  (void)app.shell->set_always_on_top(kOverlayLabel, true);
  (void)app.shell->show(kOverlayLabel);
  raise_over_game(app, kOverlayLabel, game);
  push_overlay_visibility(app, true);
}

// The first showing of a window costs WebKit several tenths of a second of
// drawing it has not done before. Where the screen lets a see-through window
// show what lies behind it, the overlay that has never been shown is shown
// once over the game, unseen: its page draws nothing while it is not wanted,
// and input passes through it. The next pass hides it as any overlay that is
// not wanted; the first hotkey press then opens it as quickly as later ones.
void draw_overlay_unseen(AppHandle& app, platform::ForeignWindowId game) {
  if (!query(app.shell->shows_through(kOverlayLabel))) return;
  auto rect = client_rect_of(app, game);
  if (!rect) return;
  place_window(app, kOverlayLabel, *rect);
  (void)app.shell->set_click_through(kOverlayLabel, true);
  (void)app.shell->set_focusable(kOverlayLabel, false);
  (void)app.shell->show(kOverlayLabel);
}

void hide_indicator_if_visible(AppHandle& app) {
  if (query(app.shell->is_visible(kIndicatorLabel))) {
    (void)app.shell->set_always_on_top(kIndicatorLabel, false);
    (void)app.shell->hide(kIndicatorLabel);
  }
}

// Halves away from zero, as the badge rules round.
double round_half_away(double v) { return std::round(v); }

void schedule_pass(AppHandle& app, std::shared_ptr<FollowerState> state) {
  app.runtime->call_after(OVERLAY_FOLLOW_INTERVAL, [&app, state] {
    // The whole pass is one main-thread task: it never interleaves with the
    // toggle or close_overlay.
    bool go_on = false;
    try {
      go_on = app.runtime->run_on_main([&] { return follower_pass(app, *state); });
    } catch (...) {
      go_on = false;  // the main loop has ended
    }
    if (go_on) schedule_pass(app, state);
  });
}

}  // namespace

void toggle_overlay_visibility(AppHandle& app, std::uint32_t input_time) {
  auto pid = overlay_game_pid();
  if (!pid || !app.shell) return;
  if (overlay_visible()) {
    set_overlay_visible(false);
    hide_overlay_window(app);
    return;
  }
  auto game = game_foreground_window(app, *pid);
  if (!game) return;
  if (!ensure_overlay_window(app)) return;
  remember_game_window(game->id);
  if (auto rect = game_client_rect(app, *pid)) place_window(app, kOverlayLabel, *rect);
  set_overlay_visible(true);
  hide_overlay_indicator(app);
  show_overlay_on_top(app, game->id);
  hold_overlay_hotkey(app, true);
  // GDK's own last user time (a click in the launcher) may be older than the
  // game's focus change, and the X server ignores a request older than that.
  if (input_time != 0) {
    (void)app.shell->focus_for_input(kOverlayLabel, input_time);
  } else {
    (void)app.shell->focus(kOverlayLabel);
  }
}

Json close_overlay(AppHandle& app) {
  set_overlay_visible(false);
  hide_overlay_window(app);
  return nullptr;
}

bool get_overlay_indicator_enabled(AppHandle& app) { return overlay_indicator_enabled(app); }

Result<Json> set_overlay_indicator_enabled(AppHandle& app, bool enabled) {
  auto store = open_settings_store(app);
  if (!store) return fail("Store error: {}", store.error());
  // A failed save is taken back in memory, so no later save writes it.
  Status saved = (*store)->transact([&](Json& object) { object[kOverlayIndicatorEnabledKey] = enabled; });
  if (!saved) return fail("Save error: {}", saved.error());
  store_overlay_indicator_enabled(enabled);
  if (enabled) {
    if (overlay_game_pid()) ensure_overlay_indicator_window(app);
  } else {
    hide_overlay_indicator(app);
  }
  return Json(nullptr);
}

OverlayRect indicator_badge_rect(const OverlayRect& client) {
  const double side = static_cast<double>(std::min(client.width, client.height));
  const auto size = static_cast<std::uint32_t>(round_half_away(std::clamp(0.052 * side, 34.0, 54.0)));
  const auto margin = static_cast<std::int32_t>(round_half_away(std::clamp(0.018 * side, 8.0, 18.0)));
  const auto width = static_cast<std::int32_t>(client.width);
  const auto s = static_cast<std::int32_t>(size);
  return OverlayRect{client.x + width - margin - s, client.y + margin, size, size};
}

std::optional<bool> overlay_hotkey_wanted(AppHandle& app) {
  auto pid = overlay_game_pid();
  if (!pid || !app.shell || !app.foreground) return false;
  if (overlay_visible() && find_webview_window(app, kOverlayLabel) && query(app.shell->is_visible(kOverlayLabel))) {
    return true;
  }
  auto front = app.foreground->foreground();
  if (!front) return std::nullopt;
  return front->pid == *pid;
}

void hold_overlay_hotkey(AppHandle& app, bool wanted) {
  if (app.hotkeys) app.hotkeys->hold_keys(wanted);
}

bool follower_pass(AppHandle& app, FollowerState& state) {
  if (overlay_session() != state.session) return false;
  auto pid = overlay_game_pid();
  if (!pid) {
    hold_overlay_hotkey(app, false);
    return false;
  }
  if (!app.shell) return true;
  const bool wanted = overlay_visible();
  const bool have_overlay = find_webview_window(app, kOverlayLabel);
  const bool have_indicator = find_webview_window(app, kIndicatorLabel);
  const bool shown = have_overlay && query(app.shell->is_visible(kOverlayLabel));
  // Found once a pass: each query of the foreground is several round trips
  // to the X server.
  std::optional<platform::ForegroundWindow> front;
  if (app.foreground) front = app.foreground->foreground();
  const bool in_front = front && front->pid == *pid;
  // Asked only when it decides anything: it is a round trip to the X server.
  const bool focused = wanted && !in_front && have_overlay && query(app.shell->is_focused(kOverlayLabel));
  if (shown) state.overlay_drawn = true;

  if (wanted && (focused || in_front)) {
    if (have_indicator) hide_indicator_if_visible(app);
    if (have_overlay) {
      bool placed = false;
      if (in_front) {
        auto rect = client_rect_of(app, front->id);
        if (rect && rect != state.last_overlay_placement) {
          place_window(app, kOverlayLabel, *rect);
          state.last_overlay_placement = rect;
          placed = true;
        }
      }
      const platform::ForeignWindowId game_id = in_front ? front->id : 0;
      if (!shown) {
        show_overlay_on_top(app, game_id);
      } else if (placed) {
        raise_over_game(app, kOverlayLabel, game_id);
      }
    }
    // Asked again each pass, not only when the front changes: the window
    // manager may not tell, and a grab refused once is asked for again.
    hold_overlay_hotkey(app, true);
    return true;
  }
  // The player is elsewhere, or the overlay is closed: the keys are held over
  // the game alone. With nothing in front (the focus on its way back to the
  // game) they stay as they are.
  if (front) hold_overlay_hotkey(app, in_front);

  if (have_overlay && shown) {
    push_overlay_visibility(app, false);
    (void)app.shell->set_always_on_top(kOverlayLabel, false);
    (void)app.shell->hide(kOverlayLabel);
  }
  if (!wanted && in_front && have_overlay && !state.overlay_drawn) {
    draw_overlay_unseen(app, front->id);
  }
  if (!wanted && in_front) {
    const bool enabled = overlay_indicator_enabled(app);
    if (have_indicator && enabled) {
      bool placed = false;
      if (auto rect = client_rect_of(app, front->id)) {
        OverlayRect badge = indicator_badge_rect(*rect);
        if (badge != state.last_indicator_placement) {
          place_window(app, kIndicatorLabel, badge);
          state.last_indicator_placement = badge;
          placed = true;
        }
      }
      if (!query(app.shell->is_visible(kIndicatorLabel))) {
        (void)app.shell->set_click_through(kIndicatorLabel, true);
        (void)app.shell->set_focusable(kIndicatorLabel, false);
        (void)app.shell->set_always_on_top(kIndicatorLabel, true);
        (void)app.shell->show(kIndicatorLabel);
        raise_over_game(app, kIndicatorLabel, front->id);
      } else if (placed) {
        raise_over_game(app, kIndicatorLabel, front->id);
      }
    } else if (have_indicator) {
      hide_indicator_if_visible(app);
    }
  } else if (have_indicator) {
    hide_indicator_if_visible(app);
  }
  return true;
}

void follow_game_window(AppHandle& app, std::uint64_t session) {
  if (!app.runtime) return;
  auto state = std::make_shared<FollowerState>();
  state->session = session;
  schedule_pass(app, std::move(state));
}

void create_game_overlay_windows(AppHandle& app) {
  (void)ensure_overlay_window(app);
  if (overlay_indicator_enabled(app)) ensure_overlay_indicator_window(app);
}

void close_game_overlay_windows(AppHandle& app) {
  for (const char* label : {kOverlayLabel, kIndicatorLabel}) {
    if (find_webview_window(app, label)) (void)app.shell->close(label);
  }
}

void register_overlay_commands(CommandTable& table) {
  table.add({"toggle_overlay", Mode::Now, {}, [](CallContext& c, const Args&) -> Result<Json> {
               toggle_overlay_visibility(c.app);
               return Json(nullptr);
             }});
  table.add({"close_overlay", Mode::Now, {},
             [](CallContext& c, const Args&) -> Result<Json> { return close_overlay(c.app); }});
  table.add({"get_overlay_indicator_enabled", Mode::Now, {},
             [](CallContext& c, const Args&) -> Result<Json> { return Json(get_overlay_indicator_enabled(c.app)); }});
  table.add({"set_overlay_indicator_enabled", Mode::Now, {{"enabled", ArgType::Bool}},
             [](CallContext& c, const Args& a) { return set_overlay_indicator_enabled(c.app, a.boolean("enabled")); }});
}

}  // namespace vm::overlay
