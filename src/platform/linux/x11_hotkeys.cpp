// Global hotkeys on X11: a passive key grab on the root window for each
// shortcut, once per combination of the lock modifiers (Caps Lock, Num Lock),
// since a grab matches the modifier state exactly. The physical key is found
// by its XKB key name (the key's place, whatever the layout). Events come on
// this service's own connection, read by a GLib source on the default main
// context. Detectable auto-repeat makes a held key one press: the repeats
// arrive as presses without releases and are dropped until the release.
// While the keys are not held, a registration grabs the combination only to
// learn whether another client holds it (the server refuses a second grab),
// and lets it go at once.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
// Xlib names a type with a macro that clashes with ours.
#undef Status

#include <glib.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/x11_desktop.hpp"
#include "platform/linux/x11_error_trap.hpp"

namespace vm::platform::x11 {
namespace {

struct KeyPlace {
  std::string_view key;       // canonical name (platform/global_hotkeys.hpp)
  const char* xkb_name;       // XKB key name of its place on a PC keyboard
  KeySym us_keysym;           // its symbol on a US layout, when XKB names are missing
};

constexpr std::array kKeyPlaces = {
    KeyPlace{"A", "AC01", XK_a},        KeyPlace{"B", "AB05", XK_b},        KeyPlace{"C", "AB03", XK_c},
    KeyPlace{"D", "AC03", XK_d},        KeyPlace{"E", "AD03", XK_e},        KeyPlace{"F", "AC04", XK_f},
    KeyPlace{"G", "AC05", XK_g},        KeyPlace{"H", "AC06", XK_h},        KeyPlace{"I", "AD08", XK_i},
    KeyPlace{"J", "AC07", XK_j},        KeyPlace{"K", "AC08", XK_k},        KeyPlace{"L", "AC09", XK_l},
    KeyPlace{"M", "AB07", XK_m},        KeyPlace{"N", "AB06", XK_n},        KeyPlace{"O", "AD09", XK_o},
    KeyPlace{"P", "AD10", XK_p},        KeyPlace{"Q", "AD01", XK_q},        KeyPlace{"R", "AD04", XK_r},
    KeyPlace{"S", "AC02", XK_s},        KeyPlace{"T", "AD05", XK_t},        KeyPlace{"U", "AD07", XK_u},
    KeyPlace{"V", "AB04", XK_v},        KeyPlace{"W", "AD02", XK_w},        KeyPlace{"X", "AB02", XK_x},
    KeyPlace{"Y", "AD06", XK_y},        KeyPlace{"Z", "AB01", XK_z},        KeyPlace{"1", "AE01", XK_1},
    KeyPlace{"2", "AE02", XK_2},        KeyPlace{"3", "AE03", XK_3},        KeyPlace{"4", "AE04", XK_4},
    KeyPlace{"5", "AE05", XK_5},        KeyPlace{"6", "AE06", XK_6},        KeyPlace{"7", "AE07", XK_7},
    KeyPlace{"8", "AE08", XK_8},        KeyPlace{"9", "AE09", XK_9},        KeyPlace{"0", "AE10", XK_0},
    KeyPlace{"Minus", "AE11", XK_minus}, KeyPlace{"Equal", "AE12", XK_equal},
    KeyPlace{"BracketLeft", "AD11", XK_bracketleft}, KeyPlace{"BracketRight", "AD12", XK_bracketright},
    KeyPlace{"Semicolon", "AC10", XK_semicolon}, KeyPlace{"Quote", "AC11", XK_apostrophe},
    KeyPlace{"Backquote", "TLDE", XK_grave}, KeyPlace{"Backslash", "BKSL", XK_backslash},
    KeyPlace{"Comma", "AB08", XK_comma}, KeyPlace{"Period", "AB09", XK_period}, KeyPlace{"Slash", "AB10", XK_slash},
    KeyPlace{"Space", "SPCE", XK_space}, KeyPlace{"Tab", "TAB", XK_Tab}, KeyPlace{"Enter", "RTRN", XK_Return},
    KeyPlace{"Escape", "ESC", XK_Escape}, KeyPlace{"Backspace", "BKSP", XK_BackSpace},
    KeyPlace{"Delete", "DELE", XK_Delete}, KeyPlace{"Insert", "INS", XK_Insert}, KeyPlace{"Home", "HOME", XK_Home},
    KeyPlace{"End", "END", XK_End},     KeyPlace{"PageUp", "PGUP", XK_Prior}, KeyPlace{"PageDown", "PGDN", XK_Next},
    KeyPlace{"ArrowUp", "UP", XK_Up},   KeyPlace{"ArrowDown", "DOWN", XK_Down},
    KeyPlace{"ArrowLeft", "LEFT", XK_Left}, KeyPlace{"ArrowRight", "RGHT", XK_Right},
    // The keypad: one keycode whether Num Lock gives the digit or the other symbol.
    KeyPlace{"Numpad0", "KP0", XK_KP_0}, KeyPlace{"Numpad1", "KP1", XK_KP_1}, KeyPlace{"Numpad2", "KP2", XK_KP_2},
    KeyPlace{"Numpad3", "KP3", XK_KP_3}, KeyPlace{"Numpad4", "KP4", XK_KP_4}, KeyPlace{"Numpad5", "KP5", XK_KP_5},
    KeyPlace{"Numpad6", "KP6", XK_KP_6}, KeyPlace{"Numpad7", "KP7", XK_KP_7}, KeyPlace{"Numpad8", "KP8", XK_KP_8},
    KeyPlace{"Numpad9", "KP9", XK_KP_9}, KeyPlace{"NumpadAdd", "KPAD", XK_KP_Add},
    KeyPlace{"NumpadSubtract", "KPSU", XK_KP_Subtract}, KeyPlace{"NumpadMultiply", "KPMU", XK_KP_Multiply},
    KeyPlace{"NumpadDivide", "KPDV", XK_KP_Divide}, KeyPlace{"NumpadDecimal", "KPDL", XK_KP_Decimal},
    KeyPlace{"NumpadEnter", "KPEN", XK_KP_Enter}, KeyPlace{"NumpadEqual", "KPEQ", XK_KP_Equal},
    KeyPlace{"NumpadComma", "I129", XK_KP_Separator},
    // Keys a US keyboard lacks: their symbols belong to other keys there, so
    // only their XKB names find them.
    KeyPlace{"IntlBackslash", "LSGT", NoSymbol}, KeyPlace{"IntlRo", "AB11", NoSymbol},
    KeyPlace{"IntlYen", "AE13", NoSymbol},
};

std::optional<KeyPlace> place_of(std::string_view key) {
  for (const auto& p : kKeyPlaces) {
    if (p.key == key) return p;
  }
  // F1..F24: FK01..FK24.
  if (key.size() >= 2 && key[0] == 'F') {
    int n = std::atoi(std::string(key.substr(1)).c_str());
    static std::array<std::string, 25> names = [] {
      std::array<std::string, 25> a;
      for (int i = 1; i <= 24; ++i) a[i] = fmt::format("FK{:02}", i);
      return a;
    }();
    if (n >= 1 && n <= 24) return KeyPlace{key, names[n].c_str(), static_cast<KeySym>(XK_F1 + n - 1)};
  }
  return std::nullopt;
}

class X11Hotkeys;

struct ConnectionSource {
  GSource base;
  GPollFD poll;
  X11Hotkeys* owner;
};

class X11Hotkeys final : public GlobalHotkeys {
 public:
  explicit X11Hotkeys(Display* display)
      : d_(display),
        root_(DefaultRootWindow(display)),
        net_active_window_(XInternAtom(display, "_NET_ACTIVE_WINDOW", False)) {
    Bool supported = False;
    XkbSetDetectableAutoRepeat(d_, True, &supported);
    read_modifier_masks();
    attach_source();
  }

  ~X11Hotkeys() override {
    g_source_destroy(&source_->base);
    g_source_unref(&source_->base);
    XCloseDisplay(d_);
  }

  Status register_shortcut(const Shortcut& shortcut, Handler handler) override {
    std::lock_guard lock(mu_);
    for (const auto& entry : entries_) {
      if (entry.shortcut == shortcut) return fail("the shortcut {} is already registered", shortcut_text(shortcut));
    }
    const unsigned keycode = keycode_of(shortcut.key);
    if (keycode == 0) return fail("the keyboard has no key {}", shortcut.key);
    const unsigned mods = mask_of(shortcut.modifiers);
    if (int code = grab(keycode, mods); code != 0) {
      if (code == BadAccess) {
        return fail("the shortcut {} is already taken by another program", shortcut_text(shortcut));
      }
      return fail("the shortcut {} could not be registered (X error {})", shortcut_text(shortcut), code);
    }
    if (!held_) ungrab(keycode, mods);
    entries_.push_back(Entry{shortcut, keycode, mods, std::move(handler), false, held_});
    return {};
  }

  Status unregister_shortcut(const Shortcut& shortcut) override {
    std::lock_guard lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->shortcut != shortcut) continue;
      if (it->grabbed) ungrab(it->keycode, it->mods);
      entries_.erase(it);
      return {};
    }
    return fail("the shortcut {} is not registered", shortcut_text(shortcut));
  }

  void hold_keys(bool held) override {
    std::lock_guard lock(mu_);
    const bool letting_go = held_ && !held;
    held_ = held;
    for (auto& entry : entries_) {
      // A press begun while held may end unseen: a later press must not
      // read as its repeat. (Only then: a key held down while its grab is
      // asked for again stays one press.)
      if (letting_go) entry.held = false;
      if (held && !entry.grabbed) {
        // Another client may have taken the combination meanwhile; it is
        // asked for again at the next hold.
        entry.grabbed = grab(entry.keycode, entry.mods) == 0;
      } else if (!held && entry.grabbed) {
        ungrab(entry.keycode, entry.mods);
        entry.grabbed = false;
      }
    }
    XFlush(d_);
  }

  void on_active_window_change(std::function<void()> changed) override {
    {
      std::lock_guard lock(mu_);
      active_window_changed_ = std::move(changed);
    }
    XSelectInput(d_, root_, PropertyChangeMask);
    XFlush(d_);
  }

  void dispatch_pending() {
    while (XPending(d_) > 0) {
      XEvent event;
      XNextEvent(d_, &event);
      if (event.type == KeyPress || event.type == KeyRelease) on_key(event.xkey);
      if (event.type == PropertyNotify && event.xproperty.atom == net_active_window_) {
        std::function<void()> changed;
        {
          std::lock_guard lock(mu_);
          changed = active_window_changed_;
        }
        if (changed) changed();
      }
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        std::lock_guard lock(mu_);
        read_modifier_masks();
      }
    }
  }

  Display* display() const { return d_; }

  std::uint32_t current_event_time() const override { return event_time_; }

 private:
  struct Entry {
    Shortcut shortcut;
    unsigned keycode;
    unsigned mods;
    Handler handler;
    bool held;     // pressed and not yet released: further presses are repeats
    bool grabbed;  // its keys are taken from the other clients now
  };

  // Grabs every lock variant of the combination; the X error when the server
  // refused one (then none is kept).
  int grab(unsigned keycode, unsigned mods) {
    XErrorTrap trap(d_);
    for (unsigned variant : lock_variants()) {
      XGrabKey(d_, static_cast<int>(keycode), mods | variant, root_, False, GrabModeAsync, GrabModeAsync);
    }
    const int code = trap.sync();
    if (code != 0) {
      for (unsigned variant : lock_variants()) XUngrabKey(d_, static_cast<int>(keycode), mods | variant, root_);
    }
    return code;
  }

  void ungrab(unsigned keycode, unsigned mods) {
    XErrorTrap trap(d_);
    for (unsigned variant : lock_variants()) XUngrabKey(d_, static_cast<int>(keycode), mods | variant, root_);
  }

  void on_key(const XKeyEvent& key) {
    const unsigned relevant = ShiftMask | ControlMask | alt_mask_ | super_mask_;
    const unsigned state = key.state & relevant;
    Handler handler;
    Shortcut shortcut;
    HotkeyState what = key.type == KeyPress ? HotkeyState::Pressed : HotkeyState::Released;
    {
      std::lock_guard lock(mu_);
      for (auto& entry : entries_) {
        if (entry.keycode != key.keycode) continue;
        if (what == HotkeyState::Pressed) {
          if (entry.mods != state || entry.held) continue;
          entry.held = true;
        } else {
          // The release may come with the modifiers already let go.
          if (!entry.held) continue;
          entry.held = false;
        }
        handler = entry.handler;
        shortcut = entry.shortcut;
        break;
      }
    }
    // Called without the table lock: the handler may change the table.
    if (handler) {
      event_time_ = static_cast<std::uint32_t>(key.time);
      handler(shortcut, what);
      event_time_ = 0;
    }
  }

  unsigned keycode_of(const std::string& key) {
    auto place = place_of(key);
    if (!place) return 0;
    if (XkbDescPtr xkb = XkbGetMap(d_, 0, XkbUseCoreKbd)) {
      unsigned found = 0;
      if (XkbGetNames(d_, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
        for (int code = xkb->min_key_code; code <= xkb->max_key_code && !found; ++code) {
          if (std::strncmp(xkb->names->keys[code].name, place->xkb_name, XkbKeyNameLength) == 0) found = code;
        }
      }
      XkbFreeNames(xkb, XkbKeyNamesMask, True);
      XkbFreeKeyboard(xkb, 0, True);
      if (found) return found;
    }
    return place->us_keysym == NoSymbol ? 0 : XKeysymToKeycode(d_, place->us_keysym);
  }

  unsigned mask_of(std::uint8_t modifiers) const {
    unsigned mask = 0;
    if (modifiers & kModShift) mask |= ShiftMask;
    if (modifiers & kModCtrl) mask |= ControlMask;
    if (modifiers & kModAlt) mask |= alt_mask_;
    if (modifiers & kModSuper) mask |= super_mask_;
    return mask;
  }

  std::vector<unsigned> lock_variants() const {
    std::vector<unsigned> v{0, LockMask};
    if (num_lock_mask_ && num_lock_mask_ != LockMask) {
      v.push_back(num_lock_mask_);
      v.push_back(num_lock_mask_ | LockMask);
    }
    return v;
  }

  // Which ModN bit carries Num Lock, Alt and Super differs between servers.
  void read_modifier_masks() {
    num_lock_mask_ = 0;
    alt_mask_ = Mod1Mask;
    super_mask_ = Mod4Mask;
    XModifierKeymap* map = XGetModifierMapping(d_);
    if (!map) return;
    const KeyCode num_lock = XKeysymToKeycode(d_, XK_Num_Lock);
    const KeyCode alt = XKeysymToKeycode(d_, XK_Alt_L);
    const KeyCode super = XKeysymToKeycode(d_, XK_Super_L);
    for (int mod = 3; mod < 8; ++mod) {  // Mod1..Mod5
      for (int k = 0; k < map->max_keypermod; ++k) {
        KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
        if (code == 0) continue;
        if (code == num_lock) num_lock_mask_ = 1u << mod;
        if (code == alt) alt_mask_ = 1u << mod;
        if (code == super) super_mask_ = 1u << mod;
      }
    }
    XFreeModifiermap(map);
  }

  void attach_source() {
    static GSourceFuncs funcs = {
        [](GSource* s, gint* timeout) -> gboolean {
          *timeout = -1;
          return XEventsQueued(reinterpret_cast<ConnectionSource*>(s)->owner->display(), QueuedAlready) > 0;
        },
        [](GSource* s) -> gboolean {
          auto* source = reinterpret_cast<ConnectionSource*>(s);
          return (source->poll.revents & G_IO_IN) ||
                 XEventsQueued(source->owner->display(), QueuedAlready) > 0;
        },
        [](GSource* s, GSourceFunc, gpointer) -> gboolean {
          reinterpret_cast<ConnectionSource*>(s)->owner->dispatch_pending();
          return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr, nullptr};
    source_ = reinterpret_cast<ConnectionSource*>(g_source_new(&funcs, sizeof(ConnectionSource)));
    source_->owner = this;
    source_->poll.fd = ConnectionNumber(d_);
    source_->poll.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
    g_source_add_poll(&source_->base, &source_->poll);
    g_source_set_name(&source_->base, "global hotkeys");
    g_source_attach(&source_->base, nullptr);
  }

  Display* d_;
  Window root_;
  Atom net_active_window_;
  ConnectionSource* source_ = nullptr;
  std::mutex mu_;
  std::vector<Entry> entries_;
  bool held_ = true;
  std::function<void()> active_window_changed_;
  unsigned num_lock_mask_ = 0, alt_mask_ = Mod1Mask, super_mask_ = Mod4Mask;
  std::uint32_t event_time_ = 0;  // of the key event whose handler runs (main thread)
};

}  // namespace

std::unique_ptr<GlobalHotkeys> open_global_hotkeys(const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  if (!display) return nullptr;
  return std::make_unique<X11Hotkeys>(display);
}

}  // namespace vm::platform::x11
