#include "overlay/overlay_hotkey.hpp"

#include <cstdio>
#include <mutex>
#include <optional>

#include "core/runtime.hpp"
#include "core/settings_store.hpp"
#include "overlay/overlay_toggle.hpp"

namespace vm::overlay {
namespace {

struct CurrentHotkey {
  std::mutex mu;
  std::string text;  // CURRENT_OVERLAY_HOTKEY
};

CurrentHotkey& current_slot() {
  static CurrentHotkey slot;
  return slot;
}

// Hotkey service calls run on the main thread; the caller waits for them.
template <typename F>
Status on_main(AppHandle& app, F&& fn) {
  if (!app.runtime) return fn();
  try {
    return app.runtime->run_on_main(fn);
  } catch (...) {
    return fail_text("the main thread is not running");
  }
}

Status take_shortcut(AppHandle& app, const platform::Shortcut& shortcut) {
  if (!app.hotkeys) return fail_text("the global hotkey service is not available");
  return on_main(app, [&] {
    return app.hotkeys->register_shortcut(shortcut, [&app](const platform::Shortcut& s, platform::HotkeyState state) {
      on_overlay_hotkey(app, s, state);
    });
  });
}

void release_text(AppHandle& app, const std::string& text) {
  if (text.empty() || !app.hotkeys) return;
  auto shortcut = platform::parse_shortcut(text);
  if (!shortcut) return;
  (void)on_main(app, [&] { return app.hotkeys->unregister_shortcut(*shortcut); });
}

void release_shortcut(AppHandle& app, const platform::Shortcut& shortcut) {
  if (!app.hotkeys) return;
  (void)on_main(app, [&] { return app.hotkeys->unregister_shortcut(shortcut); });
}

// The registered combination, when the current text names one.
std::optional<platform::Shortcut> current_shortcut(const std::string& current) {
  if (current.empty()) return std::nullopt;
  auto parsed = platform::parse_shortcut(current);
  if (!parsed) return std::nullopt;
  return *parsed;
}

void set_current(const std::string& text) {
  auto& slot = current_slot();
  std::lock_guard lock(slot.mu);
  slot.text = text;
}

}  // namespace

std::string load_overlay_hotkey(AppHandle& app) {
  auto store = open_settings_store(app);
  if (!store) return DEFAULT_OVERLAY_HOTKEY;
  auto value = (*store)->get(kOverlayHotkeyKey);
  if (value && value->is_string()) return value->get<std::string>();
  return DEFAULT_OVERLAY_HOTKEY;
}

std::string current_overlay_hotkey() {
  auto& slot = current_slot();
  std::lock_guard lock(slot.mu);
  return slot.text;
}

Status register_overlay_hotkey(AppHandle& app, const std::string& text) {
  auto parsed = platform::parse_shortcut(text);
  if (!parsed) return fail("Failed to register hotkey: {}", parsed.error());
  const std::string old = current_overlay_hotkey();
  // The same keys again: releasing and taking them would only risk the grab.
  if (current_shortcut(old) == *parsed) {
    set_current(text);
    return {};
  }
  if (Status taken = take_shortcut(app, *parsed); !taken) return fail("Failed to register hotkey: {}", taken.error());
  release_text(app, old);
  set_current(text);
  return {};
}

void on_overlay_hotkey(AppHandle& app, const platform::Shortcut&, platform::HotkeyState state) {
  // The overlay's focus request carries the press's own time.
  if (state == platform::HotkeyState::Pressed) {
    toggle_overlay_visibility(app, app.hotkeys ? app.hotkeys->current_event_time() : 0);
  }
}

std::string get_overlay_hotkey(AppHandle& app) { return load_overlay_hotkey(app); }

Result<Json> set_overlay_hotkey(AppHandle& app, const std::string& shortcut) {
  auto parsed = platform::parse_shortcut(shortcut);
  if (!parsed) return fail("Failed to register hotkey: {}", parsed.error());
  const std::string old = current_overlay_hotkey();
  const bool same_keys = current_shortcut(old) == *parsed;
  if (!same_keys) {
    if (Status taken = take_shortcut(app, *parsed); !taken) return fail("Failed to register hotkey: {}", taken.error());
  }
  // Stored before the old one is let go; a store that fails undoes the new one.
  auto store = open_settings_store(app);
  if (!store) {
    if (!same_keys) release_shortcut(app, *parsed);
    return fail("Store error: {}", store.error());
  }
  Status saved = (*store)->transact([&](Json& object) { object[kOverlayHotkeyKey] = shortcut; });
  if (!saved) {
    if (!same_keys) release_shortcut(app, *parsed);
    return fail("Save error: {}", saved.error());
  }
  if (!same_keys) release_text(app, old);
  set_current(shortcut);
  return Json(nullptr);
}

void update_overlay_hotkey_hold(AppHandle& app) {
  if (!app.hotkeys) return;
  // Nothing in front (a window just closed, the next not yet given the
  // focus) decides nothing: letting go there would lose a press made as the
  // focus comes back to the game.
  if (auto wanted = overlay_hotkey_wanted(app)) hold_overlay_hotkey(app, *wanted);
}

void setup_overlay_hotkey(AppHandle& app) {
  if (app.hotkeys) {
    // Let go before registering: the registration then only checks that no
    // other program holds the keys.
    (void)on_main(app, [&]() -> Status {
      app.hotkeys->hold_keys(false);
      app.hotkeys->on_active_window_change([&app] { update_overlay_hotkey_hold(app); });
      return {};
    });
  }
  if (Status registered = register_overlay_hotkey(app, load_overlay_hotkey(app)); !registered) {
    std::fprintf(stderr, "Hotkey init failed: %s\n", registered.error().c_str());
    std::fflush(stderr);
  }
}

void register_overlay_hotkey_commands(CommandTable& table) {
  table.add({"get_overlay_hotkey", Mode::Now, {},
             [](CallContext& c, const Args&) -> Result<Json> { return Json(get_overlay_hotkey(c.app)); }});
  table.add({"set_overlay_hotkey", Mode::Now, {{"shortcut", ArgType::Text}},
             [](CallContext& c, const Args& a) { return set_overlay_hotkey(c.app, a.text("shortcut")); }});
}

}  // namespace vm::overlay
