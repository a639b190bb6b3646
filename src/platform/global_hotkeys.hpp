#pragma once
// The system-wide keyboard shortcut service: a shortcut is a set of modifiers
// and one physical key, written as text like "Ctrl+Shift+O" or "F8". Key names
// name the key's place on the keyboard (the names of the browser's
// `KeyboardEvent.code` without their "Key"/"Digit" prefix), so a shortcut means
// the same keys whatever keyboard layout is active.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vm::platform {

enum ShortcutModifier : std::uint8_t {
  kModShift = 1,
  kModCtrl = 2,
  kModAlt = 4,
  kModSuper = 8,
};

struct Shortcut {
  std::uint8_t modifiers = 0;  // ShortcutModifier bits
  std::string key;             // canonical key name: "O", "1", "Tab", "Space", "F5", "ArrowUp", "Minus", "Numpad1", ...
  bool operator==(const Shortcut&) const = default;
};

// Parses modifier names and one key name joined by "+". Names are matched
// without regard to case; "Control", "CommandOrControl" and "CmdOrCtrl" mean
// Ctrl, "Option" means Alt, "Meta", "Super", "Cmd" and "Command" mean Super;
// "KeyO" and "Digit1" are other spellings of "O" and "1". The keypad and the
// extra ISO keys keep their codes as names ("Numpad1", "NumpadAdd",
// "NumpadEnter", "IntlBackslash"): they are other keys than "1", "Plus",
// "Enter" and "Backslash". Two texts that give equal values name the same key
// combination.
Result<Shortcut> parse_shortcut(std::string_view text);

// The canonical text: modifiers in the order Ctrl, Alt, Shift, Super, then the key.
std::string shortcut_text(const Shortcut& shortcut);

enum class HotkeyState { Pressed, Released };

class GlobalHotkeys {
 public:
  using Handler = std::function<void(const Shortcut&, HotkeyState)>;
  virtual ~GlobalHotkeys() = default;

  // Takes the combination for this program and enters `handler` in the
  // service's table. Fails when the combination is already in the table, when
  // the keyboard has no such key, or when another program holds it. The
  // handler runs on the main thread, once per press (a held key's repeats are
  // not presses) and once per release. Call on the main thread.
  virtual Status register_shortcut(const Shortcut& shortcut, Handler handler) = 0;
  // Releases it and removes it from the table; fails when it is not there.
  virtual Status unregister_shortcut(const Shortcut& shortcut) = 0;
  // Inside a handler: the time of the key event it handles, in the windowing
  // system's own clock (0 when unknown, and outside a handler).
  virtual std::uint32_t current_event_time() const { return 0; }
  // Whether the keys of the registered shortcuts are taken from the other
  // programs now (they are from the start). While they are not, the table
  // keeps its shortcuts and registering still fails where another program
  // holds the combination, but the keys go wherever they would go without a
  // shortcut, and no handler runs. Call on the main thread.
  virtual void hold_keys(bool held) { (void)held; }
  // `changed` runs on the main thread each time the desktop's active window
  // changes, where the windowing system tells (under a window manager that
  // keeps one); who holds a shortcut only where some window is in front
  // learns it from here. Call on the main thread.
  virtual void on_active_window_change(std::function<void()> changed) { (void)changed; }
};

}  // namespace vm::platform
