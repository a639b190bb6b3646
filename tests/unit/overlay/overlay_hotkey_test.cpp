// The overlay hotkey against a recording hotkey service: what is stored and
// loaded, the order of taking and releasing, and what a failure leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/settings_store.hpp"
#include "overlay/overlay_hotkey.hpp"
#include "overlay/overlay_state.hpp"
#include "support/headless_app.hpp"
#include "support/scripted_foreground.hpp"
#include "unit/overlay/overlay_shell.hpp"

namespace vm::overlay {
namespace {

namespace fs = std::filesystem;
using platform::HotkeyState;
using platform::Shortcut;

// Stands in for the real service: it holds granted shortcuts in a map and logs each attempt. The
// log shows the order of calls, and the table shows which grabs are still held afterwards.
class RecordingHotkeys : public platform::GlobalHotkeys {
 public:
  std::vector<std::string> log;
  std::set<std::string> refused;  // canonical texts another program holds
  std::map<std::string, Handler> table;

  Status register_shortcut(const Shortcut& s, Handler handler) override {
    const std::string text = platform::shortcut_text(s);
    // Logged before the checks below, so a refused attempt shows up in the log as well as a
    // granted one.
    log.push_back("register " + text);
    if (refused.count(text)) return fail("the shortcut {} is already taken by another program", text);
    if (table.count(text)) return fail("the shortcut {} is already registered", text);
    table[text] = std::move(handler);
    return {};
  }
  Status unregister_shortcut(const Shortcut& s) override {
    const std::string text = platform::shortcut_text(s);
    log.push_back("unregister " + text);
    // erase returns the number of entries removed, so 0 means the shortcut was not held and the
    // call fails.
    if (!table.erase(text)) return fail("the shortcut {} is not registered", text);
    return {};
  }
  // Empties the log as it returns it, so each check sees only the calls made since the previous
  // one.
  std::vector<std::string> take_log() { return std::exchange(log, {}); }
  std::uint32_t current_event_time() const override { return event_time; }
  std::uint32_t event_time = 0;  // of the press being handled
};

class OverlayHotkeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.handle().hotkeys = &hotkeys;
    // CURRENT_OVERLAY_HOTKEY lives as long as the process: start from the default.
    // Through another combination, so this test's service holds the grab.
    ASSERT_TRUE(register_overlay_hotkey(app.handle(), "Ctrl+F9"));
    ASSERT_TRUE(register_overlay_hotkey(app.handle(), "Shift+Tab"));
    // Dropped by hand, so every test starts with Shift+Tab as the one held grab, and with an empty
    // log after the next line.
    hotkeys.table.erase("Ctrl+F9");
    hotkeys.take_log();
  }
  // Gives nothing when the store cannot be opened, so an empty result means that no value could be
  // read, whatever the reason.
  std::optional<Json> stored() {
    auto store = open_settings_store(app.handle());
    return store ? (*store)->get(kOverlayHotkeyKey) : std::nullopt;
  }

  test::HeadlessApp app;
  RecordingHotkeys hotkeys;
};

TEST(LoadOverlayHotkey, StoredTextOrTheDefault) {
  // Settings file content, then the text expected back. Loading does not validate: an empty or
  // padded string comes back unchanged, and only a missing key or a value that is not text gives
  // the default.
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "Shift+Tab"},
      {R"({"overlay_hotkey":"Ctrl+Shift+O"})", "Ctrl+Shift+O"},
      {R"({"overlay_hotkey":""})", ""},
      {R"({"overlay_hotkey":" F8 "})", " F8 "},
      {R"({"overlay_hotkey":5})", "Shift+Tab"},
      {R"({"overlay_hotkey":true})", "Shift+Tab"},
  };
  for (auto [file, expected] : cases) {
    // A new app for each case, with its file written before the first read, so no case sees the
    // settings of another.
    test::HeadlessApp app;
    app.dir().write("data/settings.json", file);
    EXPECT_EQ(get_overlay_hotkey(app.handle()), expected) << file;
  }
  test::HeadlessApp no_store;
  no_store.handle().app_data_dir = []() -> Result<fs::path> { return fail_text("no home"); };
  EXPECT_EQ(load_overlay_hotkey(no_store.handle()), "Shift+Tab");
}

TEST_F(OverlayHotkeyTest, ANewShortcutIsTakenBeforeTheOldIsReleasedAndStored) {
  auto answer = set_overlay_hotkey(app.handle(), "Ctrl+Shift+O");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  // Taking the new grab first means a refusal can be reported while the old shortcut still works;
  // the reverse order would leave a moment with neither.
  EXPECT_EQ(hotkeys.take_log(), (std::vector<std::string>{"register Ctrl+Shift+O", "unregister Shift+Tab"}));
  EXPECT_EQ(current_overlay_hotkey(), "Ctrl+Shift+O");
  EXPECT_EQ(stored(), Json("Ctrl+Shift+O"));
  EXPECT_EQ(get_overlay_hotkey(app.handle()), "Ctrl+Shift+O");
}

TEST_F(OverlayHotkeyTest, AShortcutThatCannotBeHadLeavesTheOldOneWorking) {
  // The service here would grant anything not refused or already held, so the first two texts must
  // fail before reaching it. The third is a proper shortcut that the service itself turns down.
  for (const char* text : {"Ctrl+Nope", "", "Ctrl+Alt+Delete"}) {
    hotkeys.refused = {"Ctrl+Alt+Delete"};
    auto answer = set_overlay_hotkey(app.handle(), text);
    ASSERT_FALSE(answer) << text;
    EXPECT_THAT(answer.error(), ::testing::StartsWith("Failed to register hotkey: ")) << text;
    EXPECT_EQ(current_overlay_hotkey(), "Shift+Tab");
    EXPECT_TRUE(hotkeys.table.count("Shift+Tab")) << text;
    EXPECT_FALSE(stored()) << text;
  }
  EXPECT_EQ(get_overlay_hotkey(app.handle()), "Shift+Tab");
}

TEST_F(OverlayHotkeyTest, TheSameKeysKeepTheirGrabAndOnlyTheTextIsStored) {
  // Shortcuts are compared by their keys and not by spelling, yet the text is stored and reported
  // exactly as given, including the leading space of the last case.
  for (const char* text : {"Shift+Tab", "shift+tab", " Shift + Tab"}) {
    auto answer = set_overlay_hotkey(app.handle(), text);
    ASSERT_TRUE(answer) << text;
    // Registering again would fail here, because the table still holds Shift+Tab and answers that
    // it is already registered.
    EXPECT_THAT(hotkeys.take_log(), ::testing::IsEmpty()) << text;
    EXPECT_EQ(stored(), Json(text));
    EXPECT_EQ(current_overlay_hotkey(), text);
  }
  EXPECT_TRUE(hotkeys.table.count("Shift+Tab"));
}

// The keypad and the ISO keys are other keys than the main-row keys typing
// the same characters: moving between them takes the new key's grab.
TEST_F(OverlayHotkeyTest, AKeypadKeyAfterItsMainRowTwinIsANewShortcut) {
  const std::pair<const char*, const char*> moves[] = {
      {"Ctrl+1", "Ctrl+Numpad1"},
      {"Ctrl+Plus", "Ctrl+NumpadAdd"},
      {"Alt+Enter", "Alt+NumpadEnter"},
      {"Ctrl+\\", "Ctrl+IntlBackslash"},
  };
  for (auto [main_row, own] : moves) {
    ASSERT_TRUE(set_overlay_hotkey(app.handle(), main_row)) << main_row;
    // Drops the calls made while moving to the main-row key, leaving only the move under test in
    // the log.
    hotkeys.take_log();
    auto answer = set_overlay_hotkey(app.handle(), own);
    ASSERT_TRUE(answer) << own << ": " << answer.error();
    // The log holds canonical texts while the store keeps the text as given, so the expected log
    // entries go through parsing and formatting first.
    const std::string taken = platform::shortcut_text(*platform::parse_shortcut(own));
    const std::string released = platform::shortcut_text(*platform::parse_shortcut(main_row));
    EXPECT_EQ(hotkeys.take_log(), (std::vector<std::string>{"register " + taken, "unregister " + released}));
    EXPECT_EQ(stored(), Json(own));
    EXPECT_EQ(get_overlay_hotkey(app.handle()), own);
  }
}

TEST_F(OverlayHotkeyTest, AStoreThatCannotSaveGivesTheNewShortcutBack) {
  // Opened while the folder still exists, so the later call gets past opening and fails at saving,
  // with "Save error: " and not "Store error: ".
  ASSERT_TRUE(open_settings_store(app.handle()));
  fs::remove_all(app.data_dir());
  // A plain file in the folder's place keeps the folder from being created again by the save.
  app.dir().write("data", "not a folder");
  auto answer = set_overlay_hotkey(app.handle(), "F8");
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), ::testing::StartsWith("Save error: "));
  // Shift+Tab is absent from the log: the old grab is released only once the save has succeeded,
  // so undoing means giving back F8 alone.
  EXPECT_EQ(hotkeys.take_log(), (std::vector<std::string>{"register F8", "unregister F8"}));
  EXPECT_EQ(current_overlay_hotkey(), "Shift+Tab");
  EXPECT_TRUE(hotkeys.table.count("Shift+Tab"));
  EXPECT_FALSE(stored());
}

TEST_F(OverlayHotkeyTest, AStoreThatCannotOpenGivesTheNewShortcutBack) {
  // The current shortcut belongs to the process and not to an app, so this second app also starts
  // from Shift+Tab and shares its grab through the same service.
  test::HeadlessApp other;
  other.handle().hotkeys = &hotkeys;
  other.handle().app_data_dir = []() -> Result<fs::path> { return fail_text("no home"); };
  auto answer = set_overlay_hotkey(other.handle(), "F8");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Store error: no home");
  EXPECT_EQ(hotkeys.take_log(), (std::vector<std::string>{"register F8", "unregister F8"}));
  EXPECT_EQ(current_overlay_hotkey(), "Shift+Tab");
}

TEST_F(OverlayHotkeyTest, StartUpReportsAStoredShortcutThatCannotBeRegistered) {
  // Whatever was registered before this start.
  hotkeys.table.clear();
  // An empty text is loaded as it is and not replaced by the default, so registering it fails.
  app.dir().write("data/settings.json", R"({"overlay_hotkey":""})");
  ::testing::internal::CaptureStderr();
  setup_overlay_hotkey(app.handle());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::StartsWith("Hotkey init failed: Failed to register hotkey: "));
  EXPECT_THAT(err, ::testing::EndsWith("\n"));
  // A failed start does not fall back to Shift+Tab; no shortcut is held.
  EXPECT_TRUE(hotkeys.table.empty());
}

TEST_F(OverlayHotkeyTest, APressTogglesTheOverlayAndAReleaseDoesNothing) {
  test::OverlayShell shell;
  test::ScriptedForeground fg;
  app.handle().shell = &shell;
  app.handle().foreground = &fg;
  // Window 7 belongs to process 4242, the same number set as the game's below, so the game is in
  // front when the shortcut is pressed.
  fg.set_front(platform::ForegroundWindow{7, 4242});
  fg.set_rect(7, platform::ScreenRect{0, 0, 640, 480});
  set_overlay_game_pid(4242u);
  set_overlay_visible(false);
  ASSERT_TRUE(hotkeys.table.count("Shift+Tab"));
  auto handler = hotkeys.table.at("Shift+Tab");
  const Shortcut shift_tab = *platform::parse_shortcut("Shift+Tab");
  hotkeys.event_time = 5150u;
  handler(shift_tab, HotkeyState::Pressed);
  EXPECT_TRUE(overlay_visible());
  // The overlay's focus request carries the press's own time.
  EXPECT_THAT(shell.take_calls(), ::testing::Contains("focus overlay at 5150"));
  // Between two presses the release must change nothing, or one tap of the keys would show the
  // overlay and hide it again.
  handler(shift_tab, HotkeyState::Released);
  EXPECT_TRUE(overlay_visible());
  handler(shift_tab, HotkeyState::Pressed);
  EXPECT_FALSE(overlay_visible());
  // The game's process id is set without an app and outlives this test, so it is cleared for the
  // tests that follow.
  set_overlay_game_pid(std::nullopt);
}

TEST(OverlayHotkeyCommands, AreRegisteredWithTheirArguments) {
  CommandTable table;
  register_overlay_hotkey_commands(table);
  ASSERT_NE(table.find("get_overlay_hotkey"), nullptr);
  const Command* set = table.find("set_overlay_hotkey");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->mode, Mode::Now);
  // Asserted, so that a wrong count stops the test before args[0] is read.
  ASSERT_EQ(set->args.size(), 1u);
  EXPECT_EQ(set->args[0].key, "shortcut");
  EXPECT_EQ(set->args[0].type, ArgType::Text);
}

}  // namespace
}  // namespace vm::overlay
