/*
 * Turns shortcut text into a Shortcut value and such a value back into canonical text.
 * parse_shortcut cuts the text at "+" and offers each part first to modifier_bit, then to
 * canonical_key; a part neither knows fails the whole parse. Different spellings end in the same
 * bits and key name, so shortcuts can be compared as plain values. No state is kept between calls.
 */
#include "platform/global_hotkeys.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace vm::platform {
namespace {

// std::tolower is undefined for negative values, which a plain char may hold, hence the cast to
// unsigned char.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Spellings are compared with lowered input, so an entry with a capital would not match. "+"
// separates the parts and cannot name a key itself; "plus" is its written form and gives "Equal",
// as "=" does.
struct Alias {
  std::string_view spelling;  // lower case
  std::string_view canonical;
};

// Other spellings of the named keys; the canonical names map to themselves below.
constexpr std::array kKeyAliases = {
    Alias{"return", "Enter"},       Alias{"esc", "Escape"},         Alias{"del", "Delete"},
    Alias{"ins", "Insert"},         Alias{"up", "ArrowUp"},         Alias{"down", "ArrowDown"},
    Alias{"left", "ArrowLeft"},     Alias{"right", "ArrowRight"},   Alias{"pgup", "PageUp"},
    Alias{"pgdown", "PageDown"},    Alias{"-", "Minus"},            Alias{"=", "Equal"},
    Alias{"plus", "Equal"},         Alias{"[", "BracketLeft"},      Alias{"]", "BracketRight"},
    Alias{";", "Semicolon"},        Alias{"'", "Quote"},            Alias{",", "Comma"},
    Alias{".", "Period"},           Alias{"/", "Slash"},            Alias{"\\", "Backslash"},
    Alias{"`", "Backquote"},        Alias{"spacebar", "Space"},
};

constexpr std::array<std::string_view, 26> kNamedKeys = {
    "Space",     "Tab",        "Enter",       "Escape",       "Backspace", "Delete", "Insert",
    "Home",      "End",        "PageUp",      "PageDown",     "ArrowUp",   "ArrowDown", "ArrowLeft",
    "ArrowRight", "Minus",     "Equal",       "BracketLeft",  "BracketRight", "Semicolon", "Quote",
    "Comma",     "Period",     "Slash",       "Backslash",    "Backquote",
};

// Keys of their own place that carry a character of another key: the keypad
// and the keys an ISO or Japanese keyboard adds. They keep the browser's code
// as their name ("Numpad1" is not "1", "NumpadAdd" not "Plus").
constexpr std::array<std::string_view, 21> kOwnPlaceKeys = {
    "Numpad0",       "Numpad1",        "Numpad2",        "Numpad3",      "Numpad4",     "Numpad5",
    "Numpad6",       "Numpad7",        "Numpad8",        "Numpad9",      "NumpadAdd",   "NumpadSubtract",
    "NumpadMultiply", "NumpadDivide",  "NumpadDecimal",  "NumpadEnter",  "NumpadEqual", "NumpadComma",
    "IntlBackslash", "IntlRo",         "IntlYen",
};

// Tries one letter or digit, then F1 to F24, the aliases and the two name tables; nullopt when
// none fits. Prefixes are cut first, so "KeyO" becomes "o" and leaves as "O".
std::optional<std::string> canonical_key(std::string_view name) {
  std::string l = lower(name);
  // "KeyO" / "Digit1" as the browser's codes spell them.
  if (l.size() == 4 && l.rfind("key", 0) == 0 && std::isalpha(static_cast<unsigned char>(l[3]))) l = l.substr(3);
  if (l.size() == 6 && l.rfind("digit", 0) == 0 && std::isdigit(static_cast<unsigned char>(l[5]))) l = l.substr(5);
  if (l.size() == 1 && std::isalnum(static_cast<unsigned char>(l[0]))) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(l[0]))));
  }
  // At most two digits reach std::stoi, so it cannot overflow. "f12" gives "F12"; "f0", "f05" and
  // "f25" fail the test below and match no table either. A lone "f" was already taken as the
  // letter.
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f' && std::all_of(l.begin() + 1, l.end(), ::isdigit)) {
    int n = std::stoi(l.substr(1));
    if (n >= 1 && n <= 24 && l[1] != '0') return std::string(1, 'F').append(std::to_string(n));
  }
  for (const auto& a : kKeyAliases) {
    if (a.spelling == l) return std::string(a.canonical);
  }
  for (std::string_view k : kNamedKeys) {
    if (lower(k) == l) return std::string(k);
  }
  for (std::string_view k : kOwnPlaceKeys) {
    if (lower(k) == l) return std::string(k);
  }
  return std::nullopt;
}

// parse_shortcut asks here before canonical_key, so a name added here hides a key of the same
// name.
std::optional<std::uint8_t> modifier_bit(std::string_view name) {
  std::string l = lower(name);
  if (l == "shift") return kModShift;
  if (l == "ctrl" || l == "control" || l == "commandorcontrol" || l == "cmdorctrl" || l == "commandorctrl" ||
      l == "cmdorcontrol") {
    return kModCtrl;
  }
  if (l == "alt" || l == "option") return kModAlt;
  if (l == "super" || l == "meta" || l == "cmd" || l == "command" || l == "win") return kModSuper;
  return std::nullopt;
}

}  // namespace

// " ctrl+Shift + keyo" gives the modifiers 2 | 1 = 3 and the key "O". A modifier given twice is
// accepted, since setting its bit again changes nothing.
Result<Shortcut> parse_shortcut(std::string_view text) {
  Shortcut shortcut;
  bool have_key = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('+', start);
    std::string_view part = trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // Catches empty text, "Ctrl++O" and a trailing "+": there start equals text.size(), where
    // substr is still valid and gives an empty view.
    if (part.empty()) return fail("empty part in the shortcut \"{}\"", text);
    if (auto bit = modifier_bit(part)) {
      if (have_key) return fail("modifier \"{}\" after the key in the shortcut \"{}\"", part, text);
      shortcut.modifiers |= *bit;
    } else if (auto key = canonical_key(part)) {
      if (have_key) return fail("more than one key in the shortcut \"{}\"", text);
      shortcut.key = *key;
      have_key = true;
    } else {
      return fail("unknown key name \"{}\" in the shortcut \"{}\"", part, text);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Modifiers alone, such as "Ctrl+Shift", end here.
  if (!have_key) return fail("no key in the shortcut \"{}\"", text);
  return shortcut;
}

// The fixed order gives equal values equal text: "shift+ctrl+o" comes back as "Ctrl+Shift+O". With
// a canonical key name the result parses to the same value again.
std::string shortcut_text(const Shortcut& shortcut) {
  std::string out;
  if (shortcut.modifiers & kModCtrl) out += "Ctrl+";
  if (shortcut.modifiers & kModAlt) out += "Alt+";
  if (shortcut.modifiers & kModShift) out += "Shift+";
  if (shortcut.modifiers & kModSuper) out += "Super+";
  return out + shortcut.key;
}

}  // namespace vm::platform
