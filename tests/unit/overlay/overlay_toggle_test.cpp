// The overlay's decisions against a windowless shell and a scripted
// foreground: the toggle, the follower's passes, the badge geometry, the
// indicator switch and the window attributes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/settings_store.hpp"
#include "overlay/overlay_state.hpp"
#include "overlay/overlay_toggle.hpp"
#include "overlay/overlay_windows.hpp"
#include "support/headless_app.hpp"
#include "support/scripted_foreground.hpp"
#include "unit/overlay/overlay_shell.hpp"

namespace vm::overlay {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

constexpr std::uint32_t kGamePid = 4242;
// The window ids only need to differ from each other; whether a window is the game's is decided by
// the pid that comes with it in the scripted foreground.
constexpr platform::ForeignWindowId kGameWindow = 77;
constexpr platform::ForeignWindowId kOtherWindow = 88;
constexpr platform::ForeignWindowId kLauncherWindow = 99;

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.handle().shell = &shell;
    app.handle().foreground = &fg;
    // These setters take no app handle, so what they set outlives a single test. It is put back
    // here and again in TearDown, or one test's game or wish would leak into the next.
    set_overlay_game_pid(std::nullopt);
    set_overlay_visible(false);
    store_overlay_indicator_enabled(true);
    fg.set_rect(kGameWindow, platform::ScreenRect{100, 80, 800, 600});
    game_in_front();
  }
  void TearDown() override {
    set_overlay_game_pid(std::nullopt);
    set_overlay_visible(false);
  }

  void game_in_front() { fg.set_front(platform::ForegroundWindow{kGameWindow, kGamePid}); }
  void other_in_front() { fg.set_front(platform::ForegroundWindow{kOtherWindow, 999}); }
  // With the overlay focused, the foreground window is the launcher's own.
  void overlay_in_front() { fg.set_front(platform::ForegroundWindow{kLauncherWindow, 1}); }

  // A running game with both windows created, the calls so far dropped.
  void start_game() {
    set_overlay_game_pid(kGamePid);
    // The follower must carry the newest session, or follower_pass returns false at once.
    // take_calls comes last so that the creation lines do not show up in the test's first
    // comparison.
    follower.session = begin_overlay_session();
    create_game_overlay_windows(app.handle());
    shell.take_calls();
  }
  Calls pass() {
    // Also demands that the follower wants to go on, so tests about its end call follower_pass
    // directly.
    EXPECT_TRUE(follower_pass(app.handle(), follower));
    return shell.take_calls();
  }

  test::HeadlessApp app;
  test::OverlayShell shell;
  test::ScriptedForeground fg;
  FollowerState follower;
};

// Everything the toggle does to open over the game at 100,80 with 800 x 600: place, hide the
// badge, set the attributes, show, tell the page, focus. Other tests cut this list by position:
// back() is the focus line and the first four entries are the placement and the badge. A new entry
// has to be checked against those uses.
const Calls kOpening = {
    "set_position overlay 100 80", "set_size overlay 800 600",
    "on_top overlay-indicator false", "hide overlay-indicator",
    "click_through overlay false", "focusable overlay true", "on_top overlay true", "show overlay",
    "signal overlay true", "focus overlay",
};

TEST_F(OverlayTest, ToggleDoesNothingWithoutAGameOrWithAnotherProgramInFront) {
  toggle_overlay_visibility(app.handle());
  EXPECT_THAT(shell.take_calls(), ::testing::IsEmpty());
  start_game();
  // The game runs and its windows exist, but the foreground pid is 999, so the press is ignored
  // and the wish stays false.
  other_in_front();
  toggle_overlay_visibility(app.handle());
  EXPECT_THAT(shell.take_calls(), ::testing::IsEmpty());
  EXPECT_FALSE(overlay_visible());
}

TEST_F(OverlayTest, ToggleOpensOverTheGameInOrderAndClosesWhereverTheFocusIs) {
  start_game();
  toggle_overlay_visibility(app.handle());
  EXPECT_EQ(shell.take_calls(), kOpening);
  EXPECT_TRUE(overlay_visible());

  // Opening needs the game in front, closing does not. The page is told before the window
  // disappears.
  other_in_front();
  toggle_overlay_visibility(app.handle());
  EXPECT_EQ(shell.take_calls(), (Calls{"signal overlay false", "on_top overlay false", "hide overlay"}));
  EXPECT_FALSE(overlay_visible());
  // The overlay held the focus: it goes back to the game's window.
  EXPECT_EQ(fg.activations(), (std::vector<platform::ForeignWindowId>{kGameWindow}));
}

TEST_F(OverlayTest, ToggleRaisesTheOverlayAboveTheGameAndFocusesItWithThePressTime) {
  start_game();
  toggle_overlay_visibility(app.handle(), 123456u);
  Calls opening = kOpening;
  // With a press time the last step goes through focus_for_input, which logs the time; the rest of
  // the opening is the same. The raise is read from take_raises and so does not disturb this list.
  opening.back() = "focus overlay at 123456";
  EXPECT_EQ(shell.take_calls(), opening);
  EXPECT_EQ(shell.take_raises(), (Calls{"overlay 77"}));
  toggle_overlay_visibility(app.handle(), 123999u);  // closing raises nothing
  EXPECT_THAT(shell.take_raises(), ::testing::IsEmpty());
}

TEST_F(OverlayTest, FollowerRaisesItsWindowsAboveTheGameAfterEachShowAndPlacement) {
  start_game();
  pass();  // the badge shows
  EXPECT_EQ(shell.take_raises(), (Calls{"overlay-indicator 77"}));
  pass();
  // Nothing was shown or moved in the second pass, so nothing is raised.
  EXPECT_THAT(shell.take_raises(), ::testing::IsEmpty());
  fg.set_rect(kGameWindow, platform::ScreenRect{0, 0, 1920, 1080});  // fullscreen: raised above it again
  pass();
  EXPECT_EQ(shell.take_raises(), (Calls{"overlay-indicator 77"}));

  // The overlay wanted while it is hidden: shown and raised, and raised
  // again each time the game changes place or size; a still game costs nothing.
  set_overlay_visible(true);
  pass();
  // Only the overlay is raised: the badge gives way as soon as the overlay is wanted.
  EXPECT_EQ(shell.take_raises(), (Calls{"overlay 77"}));
  pass();
  EXPECT_THAT(shell.take_raises(), ::testing::IsEmpty());
  fg.set_rect(kGameWindow, platform::ScreenRect{100, 80, 640, 480});
  pass();
  EXPECT_EQ(shell.take_raises(), (Calls{"overlay 77"}));
}

TEST_F(OverlayTest, ToggleCreatesAMissingOverlayAndKeepsItsPlaceWithoutARectangle) {
  set_overlay_game_pid(kGamePid);
  // The game is still in front but has no rectangle, so the overlay opens without set_position and
  // set_size.
  fg.set_rect(kGameWindow, std::nullopt);  // vanished between the two queries
  toggle_overlay_visibility(app.handle());
  Calls calls = shell.take_calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "create_window overlay");
  // Skips the first four entries of kOpening: the two placement lines, for lack of a rectangle,
  // and the two badge lines, because no badge window was created here.
  EXPECT_EQ(Calls(calls.begin() + 1, calls.end()), Calls(kOpening.begin() + 4, kOpening.end()));
}

TEST_F(OverlayTest, CloseOverlayClearsTheWishWithOrWithoutAWindow) {
  set_overlay_visible(true);
  // Only the wish was set and no window was created, so closing has to succeed with nothing to
  // hide and no focus to give back.
  EXPECT_TRUE(close_overlay(app.handle()).is_null());
  EXPECT_FALSE(overlay_visible());
  EXPECT_THAT(shell.take_calls(), ::testing::IsEmpty());  // no window: no signal
  EXPECT_TRUE(fg.activations().empty());
}

TEST_F(OverlayTest, FollowerHidesTheOverlayWhileThePlayerIsElsewhereAndBringsItBack) {
  start_game();
  toggle_overlay_visibility(app.handle());
  shell.take_calls();

  // Right after opening the overlay holds the focus: kept, and not moved.
  overlay_in_front();
  // The foreground is the launcher's window, not the game's, yet the focused overlay counts as the
  // player being in the game. Without that rule the overlay would hide itself right after opening.
  EXPECT_THAT(pass(), ::testing::IsEmpty());

  // The focus has to be dropped by hand, since changing the scripted foreground does not touch the
  // shell's own focus set.
  shell.set_focused(kOverlayLabel, false);
  other_in_front();
  EXPECT_EQ(pass(), (Calls{"signal overlay false", "on_top overlay false", "hide overlay"}));
  // Hidden by the follower is not closed by the player: the wish stays true, and it is what brings
  // the overlay back below.
  EXPECT_TRUE(overlay_visible());
  EXPECT_THAT(pass(), ::testing::IsEmpty());

  game_in_front();
  // The opening without its badge lines and without "focus overlay": the follower brings the
  // window back but does not take the focus from the game.
  EXPECT_EQ(pass(), (Calls{"set_position overlay 100 80", "set_size overlay 800 600", "click_through overlay false",
                           "focusable overlay true", "on_top overlay true", "show overlay", "signal overlay true"}));
  // A game that does not move costs nothing; a move re-places only.
  EXPECT_THAT(pass(), ::testing::IsEmpty());
  fg.set_rect(kGameWindow, platform::ScreenRect{140, 80, 800, 600});
  // x went from 100 to 140 with the size unchanged, and both placement calls are made, but no
  // attribute, show or signal.
  EXPECT_EQ(pass(), (Calls{"set_position overlay 140 80", "set_size overlay 800 600"}));
}

// The calls of a pass that name the overlay window itself.
Calls overlay_calls(const Calls& calls) {
  Calls own;
  for (const auto& call : calls) {
    // The space before the name and the space or line end after it keep the badge out: "show
    // overlay" and "set_size overlay 800 600" match, "show overlay-indicator" does not.
    if (call.ends_with(" overlay") || call.find(" overlay ") != std::string::npos) own.push_back(call);
  }
  return own;
}

// Click-through and not focusable, so that the unseen window cannot take the game's input.
// "on_top", "signal" and "focus" are missing because the player has not opened anything.
const Calls kDrawnUnseen = {"set_position overlay 100 80", "set_size overlay 800 600", "click_through overlay true",
                            "focusable overlay false", "show overlay"};
// The same three lines as a normal close, although neither the signal nor the top was given
// before.
const Calls kHiddenAgain = {"signal overlay false", "on_top overlay false", "hide overlay"};

TEST_F(OverlayTest, FollowerShowsANeverShownOverlayOnceUnseenWhereTheScreenShowsThroughIt) {
  start_game();
  shell.see_through = true;
  other_in_front();
  // The unseen showing waits for the game to be in front; passes before that do not use it up.
  EXPECT_THAT(overlay_calls(pass()), ::testing::IsEmpty());
  // Over the game, without a signal, the focus or the top: then hidden again.
  game_in_front();
  EXPECT_EQ(overlay_calls(pass()), kDrawnUnseen);
  EXPECT_FALSE(overlay_visible());
  // The wish is false while the window shows, so the next pass hides it again.
  EXPECT_EQ(overlay_calls(pass()), kHiddenAgain);
  EXPECT_THAT(overlay_calls(pass()), ::testing::IsEmpty());
  other_in_front();
  pass();
  game_in_front();
  // Leaving the game and coming back does not repeat it: the showing happens once.
  EXPECT_THAT(overlay_calls(pass()), ::testing::IsEmpty());
}

TEST_F(OverlayTest, FollowerNeverShowsTheOverlayUnseenWhereItWouldBeSeenOrAfterItWasShown) {
  start_game();
  EXPECT_THAT(overlay_calls(pass()), ::testing::IsEmpty()) << "an opaque screen";
  shell.see_through = true;
  // The query now fails although see_through is true. An error counts as "no", the answer that
  // keeps the overlay hidden.
  shell.failing = {"shows_through"};
  EXPECT_THAT(overlay_calls(pass()), ::testing::IsEmpty()) << "a screen that cannot tell";
  shell.failing.clear();

  // Opened by the player and closed again.
  toggle_overlay_visibility(app.handle());
  shell.set_focused(kOverlayLabel, true);
  pass();
  toggle_overlay_visibility(app.handle());
  shell.take_calls();
  // The screen shows through and the game is in front, but the overlay has been shown before, so
  // the unseen showing is no longer needed.
  EXPECT_THAT(overlay_calls(pass()), ::testing::IsEmpty());
}

TEST_F(OverlayTest, AHotkeyPressWhileTheOverlayIsShownUnseenOpensItForGood) {
  start_game();
  shell.see_through = true;
  pass();
  // The window is already visible, but the wish is still false, so the press opens instead of
  // closing. The full opening is needed to undo the click-through and unfocusable state of the
  // unseen showing.
  toggle_overlay_visibility(app.handle());
  EXPECT_EQ(shell.take_calls(), kOpening);
  shell.set_focused(kOverlayLabel, true);
  // The hiding that normally follows an unseen showing must not hit an overlay the player has
  // opened in the meantime.
  EXPECT_THAT(overlay_calls(pass()), ::testing::Not(::testing::Contains("hide overlay")));
  EXPECT_TRUE(shell.visible(kOverlayLabel));
}

TEST_F(OverlayTest, FollowerKeepsTheBadgeInTheGamesCornerWhileTheOverlayIsClosed) {
  start_game();
  // For the game at 100,80 with 800 x 600 the badge is 34 wide with a margin of 11: x = 100 + 800
  // - 11 - 34 = 855 and y = 80 + 11 = 91.
  EXPECT_EQ(pass(), (Calls{"set_position overlay-indicator 855 91", "set_size overlay-indicator 34 34",
                           "click_through overlay-indicator true", "focusable overlay-indicator false",
                           "on_top overlay-indicator true", "show overlay-indicator"}));
  EXPECT_THAT(pass(), ::testing::IsEmpty());
  fg.set_rect(kGameWindow, platform::ScreenRect{0, 0, 1920, 1080});
  // A new rectangle only places the badge again; its attributes and visibility stay as they are.
  EXPECT_EQ(pass(), (Calls{"set_position overlay-indicator 1848 18", "set_size overlay-indicator 54 54"}));

  other_in_front();
  EXPECT_EQ(pass(), (Calls{"on_top overlay-indicator false", "hide overlay-indicator"}));
  EXPECT_THAT(pass(), ::testing::IsEmpty());

  // The switch off: the badge is hidden when it shows and not shown again.
  game_in_front();
  pass();
  // Sets only the switch and leaves the window alone, so it is the next pass that has to notice
  // and hide the badge.
  store_overlay_indicator_enabled(false);
  EXPECT_EQ(pass(), (Calls{"on_top overlay-indicator false", "hide overlay-indicator"}));
  EXPECT_THAT(pass(), ::testing::IsEmpty());
}

TEST_F(OverlayTest, FollowerHidesTheBadgeWhileTheOverlayIsWanted) {
  start_game();
  pass();  // the badge shows
  set_overlay_visible(true);
  shell.set_focused(kOverlayLabel, false);
  Calls calls = pass();
  ASSERT_GE(calls.size(), 2u);
  // The badge goes first, before any call for the overlay, so the two are not shown together.
  EXPECT_EQ(Calls(calls.begin(), calls.begin() + 2), (Calls{"on_top overlay-indicator false", "hide overlay-indicator"}));
  EXPECT_TRUE(shell.visible(kOverlayLabel));
}

TEST_F(OverlayTest, FollowerNeverCreatesWindowsAndCountsFailedQueriesAsFalse) {
  set_overlay_game_pid(kGamePid);
  follower.session = begin_overlay_session();
  set_overlay_visible(true);
  // The game, the session and the wish are all there but no window is: the pass makes no call and
  // still returns true, so the follower keeps running.
  EXPECT_THAT(pass(), ::testing::IsEmpty());

  create_game_overlay_windows(app.handle());
  shell.take_calls();
  shell.failing = {"is_visible"};  // "not shown": shown again every pass
  set_overlay_visible(false);
  Calls calls = pass();
  EXPECT_THAT(calls, ::testing::Contains("show overlay-indicator"));
  // A failed is_visible also means the overlay counts as hidden already, so there is nothing to
  // hide.
  EXPECT_THAT(calls, ::testing::Not(::testing::Contains("hide overlay")));
}

TEST_F(OverlayTest, FollowerEndsWithItsSessionOrItsGame) {
  start_game();
  EXPECT_TRUE(follower_pass(app.handle(), follower));
  // The new session's number is dropped on purpose, which leaves follower.session pointing at the
  // old one.
  begin_overlay_session();  // a newer game
  EXPECT_FALSE(follower_pass(app.handle(), follower));

  // Carries the current session, so only the cleared pid below can end it.
  FollowerState current{overlay_session(), {}, {}};
  EXPECT_TRUE(follower_pass(app.handle(), current));
  set_overlay_game_pid(std::nullopt);
  EXPECT_FALSE(follower_pass(app.handle(), current));
}

TEST(IndicatorBadge, SizeAndMarginFollowTheSmallerSide) {
  struct Case {
    OverlayRect client;
    OverlayRect badge;
  };
  // The expected values fit a side of 5.2 % of the smaller client side, held between 34 and 54,
  // and a margin of 1.8 %, held between 8 and 18, both rounded. For 1280 x 720 that is 37.44 to 37
  // and 12.96 to 13, so x = 1280 - 13 - 37 = 1230. A client smaller than the badge, such as 1 x 1,
  // gives a negative x, which is allowed.
  const Case cases[] = {
      {{0, 0, 1920, 1080}, {1848, 18, 54, 54}},
      {{0, 0, 1280, 720}, {1230, 13, 37, 37}},
      {{0, 0, 800, 600}, {755, 11, 34, 34}},
      {{-50, 30, 800, 600}, {705, 41, 34, 34}},
      {{0, 0, 875, 2000}, {875 - 16 - 46, 16, 46, 46}},   // 45.5 rounds up
      {{0, 0, 2000, 750}, {2000 - 13 - 39, 13, 39, 39}},  // 13.4999... rounds down
      {{0, 0, 1, 1}, {1 - 8 - 34, 8, 34, 34}},
      {{0, 0, 4000, 4000}, {4000 - 18 - 54, 18, 54, 54}},
  };
  for (const auto& c : cases) {
    OverlayRect got = indicator_badge_rect(c.client);
    EXPECT_EQ(got, c.badge) << c.client.width << "x" << c.client.height << " -> " << got.x << "," << got.y << " "
                            << got.width;
  }
}

TEST_F(OverlayTest, ClientRectangleBelongsToTheGameInFrontAndIsNeverEmpty) {
  EXPECT_EQ(game_client_rect(app.handle(), kGamePid), (OverlayRect{100, 80, 800, 600}));
  EXPECT_FALSE(game_client_rect(app.handle(), kGamePid + 1));
  fg.set_rect(kGameWindow, platform::ScreenRect{5, 6, 0, -3});
  // A side of zero or less becomes 1 while the position is kept, so later size calls never get an
  // empty rectangle.
  EXPECT_EQ(game_client_rect(app.handle(), kGamePid), (OverlayRect{5, 6, 1, 1}));
  other_in_front();
  EXPECT_FALSE(is_game_window_foreground(app.handle(), kGamePid));
  EXPECT_FALSE(game_client_rect(app.handle(), kGamePid));
  // No foreground window at all counts as the game not being in front.
  fg.set_front(std::nullopt);
  EXPECT_FALSE(is_game_window_foreground(app.handle(), kGamePid));
}

TEST_F(OverlayTest, WindowsAreCreatedWithTheirAttributesOnceOnly) {
  create_game_overlay_windows(app.handle());
  // Only the badge gets calls after its creation. The overlay's click-through and focus attributes
  // are set each time it is shown.
  EXPECT_EQ(shell.take_calls(), (Calls{"create_window overlay", "create_window overlay-indicator",
                                       "click_through overlay-indicator true", "focusable overlay-indicator false"}));
  const auto& overlay = shell.configs.at(kOverlayLabel);
  EXPECT_EQ(overlay.title, "Vornmarch Overlay");
  EXPECT_EQ(overlay.url, "index.html");
  EXPECT_EQ(std::pair(overlay.width, overlay.height), std::pair(2048, 1152));  // 2560 x 1440 at 1.25
  EXPECT_EQ(std::pair(overlay.x, overlay.y), std::pair(std::optional(0), std::optional(0)));
  const auto& badge = shell.configs.at(kIndicatorLabel);
  EXPECT_EQ(badge.title, "Vornmarch Overlay Indicator");
  EXPECT_EQ(std::pair(badge.width, badge.height), std::pair(48, 48));
  for (const auto* c : {&overlay, &badge}) {
    EXPECT_FALSE(c->visible);
    EXPECT_TRUE(c->transparent);
    EXPECT_FALSE(c->decorations);
    EXPECT_FALSE(c->shadow);
    EXPECT_TRUE(c->skip_taskbar);
    EXPECT_FALSE(c->resizable);
    EXPECT_FALSE(c->always_on_top);
  }
  EXPECT_TRUE(overlay.focusable && overlay.focused && !overlay.override_redirect);
  // The badge must never take the focus from the game. override_redirect is the X11 term for a
  // window that the window manager leaves alone.
  EXPECT_TRUE(!badge.focusable && !badge.focused && badge.override_redirect);

  // Existing windows are left as they are.
  EXPECT_TRUE(ensure_overlay_window(app.handle()));
  ensure_overlay_indicator_window(app.handle());
  EXPECT_THAT(shell.take_calls(), ::testing::IsEmpty());

  shell.failing = {"primary_monitor"};
  // Without a monitor the size falls back to 1920 x 1080.
  EXPECT_EQ(overlay_window_config(std::nullopt).width, 1920);
  EXPECT_EQ(overlay_window_config(std::nullopt).height, 1080);
}

TEST_F(OverlayTest, TheIndicatorWindowIsSkippedWhenTheSwitchIsOff) {
  store_overlay_indicator_enabled(false);
  create_game_overlay_windows(app.handle());
  EXPECT_EQ(shell.take_calls(), (Calls{"create_window overlay"}));
}

TEST_F(OverlayTest, GameEndClosesBothWindows) {
  start_game();
  close_game_overlay_windows(app.handle());
  EXPECT_EQ(shell.take_calls(), (Calls{"close overlay", "close overlay-indicator"}));
  // Looked up through the app and not through the shell's log, to show that the windows are really
  // gone.
  EXPECT_FALSE(find_webview_window(app.handle(), kOverlayLabel));
  EXPECT_FALSE(find_webview_window(app.handle(), kIndicatorLabel));
}

TEST(OverlayVisibilityScript, SetsTheGlobalAndDispatchesTheEvent) {
  // The global keeps the state for page code that asks later, and the event tells listeners
  // already running. OverlayShell::eval_script searches for the assignment, so a change to its
  // text also changes the "signal" lines of the other tests.
  EXPECT_EQ(overlay_visibility_script(true),
            "window.__VORN_OVERLAY_VISIBLE__=true;window.dispatchEvent(new "
            "CustomEvent('vornmarch-overlay-visibility',{detail:true}));");
  EXPECT_EQ(overlay_visibility_script(false),
            "window.__VORN_OVERLAY_VISIBLE__=false;window.dispatchEvent(new "
            "CustomEvent('vornmarch-overlay-visibility',{detail:false}));");
}

TEST_F(OverlayTest, TheOverlayPageLearnsTheWishAgainWhenItHasLoaded) {
  start_game();
  set_overlay_visible(true);
  // Pages of other windows load too; only the overlay's own page is told, which leaves a single
  // signal for three loads.
  on_overlay_page_loaded(app.handle(), "main");
  on_overlay_page_loaded(app.handle(), kIndicatorLabel);
  on_overlay_page_loaded(app.handle(), kOverlayLabel);
  EXPECT_EQ(shell.take_calls(), (Calls{"signal overlay true"}));
}

TEST_F(OverlayTest, IndicatorSwitchIsStoredBeforeItChangesAnything) {
  start_game();
  // With the windows gone, switching on has to create the badge window again and not merely flip
  // the stored value.
  close_game_overlay_windows(app.handle());
  shell.take_calls();

  auto on = set_overlay_indicator_enabled(app.handle(), true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(shell.take_calls(), (Calls{"create_window overlay-indicator", "click_through overlay-indicator true",
                                       "focusable overlay-indicator false"}));
  // Switching on creates the window hidden; showing it is left to the follower, which knows where
  // the game is.
  EXPECT_FALSE(shell.visible(kIndicatorLabel));
  auto off = set_overlay_indicator_enabled(app.handle(), false);
  ASSERT_TRUE(off);
  // Switching off hides the badge but does not close its window.
  EXPECT_EQ(shell.take_calls(), (Calls{"on_top overlay-indicator false", "hide overlay-indicator"}));
  EXPECT_FALSE(get_overlay_indicator_enabled(app.handle()));
  auto stored = open_settings_store(app.handle());
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)->get(kOverlayIndicatorEnabledKey), Json(false));

  // A save that fails changes neither the switch nor the windows.
  fs::remove_all(app.data_dir());
  // A plain file now has the name of the data folder, so the settings can no longer be written.
  app.dir().write("data", "not a folder");
  auto failed = set_overlay_indicator_enabled(app.handle(), true);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), ::testing::StartsWith("Save error: "));
  EXPECT_FALSE(get_overlay_indicator_enabled(app.handle()));
  EXPECT_THAT(shell.take_calls(), ::testing::IsEmpty());
  // Read from the store opened before the failure: the value that could not be saved must not stay
  // behind in it.
  EXPECT_EQ((*stored)->get(kOverlayIndicatorEnabledKey), Json(false));

  test::HeadlessApp fresh;
  // Here the store cannot even be opened, which is reported as "Store error" and not as "Save
  // error".
  fresh.handle().app_data_dir = []() -> Result<fs::path> { return fail_text("no home folder"); };
  auto no_store = set_overlay_indicator_enabled(fresh.handle(), true);
  ASSERT_FALSE(no_store);
  EXPECT_EQ(no_store.error(), "Store error: no home folder");
}

TEST(IndicatorSwitch, TheStoreGivesOnlyBooleansAndTrueOtherwise) {
  // A missing key, the string "false" and the number 0 all give the default, true: only a real
  // JSON false switches the badge off, and nothing is converted.
  const std::pair<const char*, bool> cases[] = {
      {"{}", true},
      {R"({"overlay_indicator_enabled":false})", false},
      {R"({"overlay_indicator_enabled":true})", true},
      {R"({"overlay_indicator_enabled":"false"})", true},
      {R"({"overlay_indicator_enabled":0})", true},
  };
  for (auto [file, expected] : cases) {
    // A new app for each case, so that every settings file is read from its own folder.
    test::HeadlessApp app;
    app.dir().write("data/settings.json", file);
    EXPECT_EQ(load_overlay_indicator_enabled(app.handle()), expected) << file;
  }
  test::HeadlessApp no_store;
  no_store.handle().app_data_dir = []() -> Result<fs::path> { return fail_text("no home"); };
  // With no data folder the load still gives the default instead of an error.
  EXPECT_TRUE(load_overlay_indicator_enabled(no_store.handle()));
}

TEST_F(OverlayTest, CommandsAreRegisteredToRunAtOnce) {
  CommandTable table;
  register_overlay_commands(table);
  for (const char* name : {"toggle_overlay", "close_overlay", "get_overlay_indicator_enabled",
                           "set_overlay_indicator_enabled"}) {
    const Command* c = table.find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->mode, Mode::Now) << name;
  }
  const Command* set = table.find("set_overlay_indicator_enabled");
  ASSERT_EQ(set->args.size(), 1u);
  // The key is what callers have to send, so renaming it breaks them even though the C++ code
  // still compiles.
  EXPECT_EQ(set->args[0].key, "enabled");
  EXPECT_EQ(set->args[0].type, ArgType::Bool);
}

}  // namespace
}  // namespace vm::overlay
