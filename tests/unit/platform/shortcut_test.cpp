// The shortcut text parser: the page's key names, other spellings of the
// same keys, and the parse errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/global_hotkeys.hpp"

namespace vm::platform {
namespace {

TEST(ParseShortcut, NamesMapToOneCombination) {
  const std::pair<const char*, const char*> cases[] = {
      {"Shift+Tab", "Shift+Tab"},
      {"Ctrl+Shift+O", "Ctrl+Shift+O"},
      {"F8", "F8"},
      {"F12", "F12"},
      {"Alt+1", "Alt+1"},
      {"Ctrl+Space", "Ctrl+Space"},
      {"Ctrl+ArrowUp", "Ctrl+ArrowUp"},
      {"Ctrl+Plus", "Ctrl+Equal"},
      {"CommandOrControl+Shift+K", "Ctrl+Shift+K"},
      {"Ctrl+Alt+Shift+CommandOrControl+O", "Ctrl+Alt+Shift+O"},
      {"Meta+F5", "Super+F5"},
      // Other spellings of the same keys.
      {"shift+tab", "Shift+Tab"},
      {" Shift + Tab ", "Shift+Tab"},
      {"Shift+Ctrl+KeyO", "Ctrl+Shift+O"},
      {"Control+Digit1", "Ctrl+1"},
      {"CmdOrCtrl+up", "Ctrl+ArrowUp"},
      {"Ctrl+Return", "Ctrl+Enter"},
      {"Ctrl+o", "Ctrl+O"},
  };
  for (auto [text, canonical] : cases) {
    auto parsed = parse_shortcut(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(shortcut_text(*parsed), canonical) << text;
  }
}

// The keypad and the extra ISO keys are keys of their own, named by their
// codes; the main-row keys whose characters they type keep their names.
TEST(ParseShortcut, KeypadAndIsoKeysKeepTheirOwnNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"Ctrl+Numpad1", "Ctrl+Numpad1"},
      {"Ctrl+Numpad0", "Ctrl+Numpad0"},
      {"Alt+Numpad9", "Alt+Numpad9"},
      {"Ctrl+NumpadAdd", "Ctrl+NumpadAdd"},
      {"Ctrl+NumpadSubtract", "Ctrl+NumpadSubtract"},
      {"Ctrl+NumpadMultiply", "Ctrl+NumpadMultiply"},
      {"Ctrl+NumpadDivide", "Ctrl+NumpadDivide"},
      {"Ctrl+NumpadDecimal", "Ctrl+NumpadDecimal"},
      {"Ctrl+NumpadEnter", "Ctrl+NumpadEnter"},
      {"Ctrl+NumpadEqual", "Ctrl+NumpadEqual"},
      {"Ctrl+NumpadComma", "Ctrl+NumpadComma"},
      {"Ctrl+IntlBackslash", "Ctrl+IntlBackslash"},
      {"Ctrl+IntlRo", "Ctrl+IntlRo"},
      {"Ctrl+IntlYen", "Ctrl+IntlYen"},
      {"ctrl+numpad1", "Ctrl+Numpad1"},
      {"CommandOrControl+NUMPADENTER", "Ctrl+NumpadEnter"},
      // The keys they must not be taken for.
      {"Ctrl+1", "Ctrl+1"},
      {"Ctrl+Plus", "Ctrl+Equal"},
      {"Ctrl+Enter", "Ctrl+Enter"},
      {"Ctrl+\\", "Ctrl+Backslash"},
      {"Ctrl+-", "Ctrl+Minus"},
  };
  for (auto [text, canonical] : cases) {
    auto parsed = parse_shortcut(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(shortcut_text(*parsed), canonical) << text;
  }
  const std::pair<const char*, const char*> different[] = {
      {"Ctrl+Numpad1", "Ctrl+1"},          {"Ctrl+NumpadAdd", "Ctrl+Plus"},
      {"Ctrl+NumpadEnter", "Ctrl+Enter"},  {"Ctrl+IntlBackslash", "Ctrl+\\"},
      {"Ctrl+NumpadSubtract", "Ctrl+-"},   {"Ctrl+NumpadDecimal", "Ctrl+."},
      {"Ctrl+NumpadDivide", "Ctrl+/"},     {"Ctrl+NumpadEqual", "Ctrl+="},
  };
  for (auto [a, b] : different) EXPECT_FALSE(*parse_shortcut(a) == *parse_shortcut(b)) << a << " vs " << b;
}

TEST(ParseShortcut, EqualCombinationsCompareEqual) {
  EXPECT_EQ(*parse_shortcut("Shift+Tab"), *parse_shortcut("shift+TAB"));
  EXPECT_EQ(*parse_shortcut("Ctrl+Shift+O"), *parse_shortcut("Shift+CommandOrControl+KeyO"));
  EXPECT_FALSE(*parse_shortcut("Ctrl+O") == *parse_shortcut("Ctrl+Shift+O"));
  EXPECT_FALSE(*parse_shortcut("Ctrl+O") == *parse_shortcut("Ctrl+P"));
}

TEST(ParseShortcut, RefusesWhatNamesNoSingleKey) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty part"},
      {"Shift+", "empty part"},
      {"+Tab", "empty part"},
      {"Shift++Tab", "empty part"},
      {"Shift", "no key"},
      {"Tab+Shift", "modifier \"Shift\" after the key"},
      {"Ctrl+A+B", "more than one key"},
      {"Ctrl+Щ", "unknown key name \"Щ\""},
      {"Ctrl+F25", "unknown key name"},
      {"Ctrl+F0", "unknown key name"},
      {"Ctrl+KeyAB", "unknown key name"},
      {"Ctrl+Numpad10", "unknown key name"},
      {"Ctrl+NumpadA", "unknown key name"},
      {"Ctrl+Numpad", "unknown key name"},
  };
  for (auto [text, error] : cases) {
    auto parsed = parse_shortcut(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_THAT(parsed.error(), ::testing::HasSubstr(error)) << text;
  }
}

}  // namespace
}  // namespace vm::platform
