/*
 * Runs a test case against a real launcher on a private X display. start() builds the display, the
 * optional compositor, the fake service and the launcher in that order, and TearDown() ends them
 * after saving what a failure left behind. Test steps then go through the page, through commands
 * on its channel, or through real X key presses. Driver calls all use the driver owned by
 * session_, so start() has to come first, and actions_, which refers to that driver, is dropped
 * whenever the session changes. Switching views also changes where later scripts and commands run.
 */
#include "e2e/real_app_fixture.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "devservice/launch_demo_pack.hpp"
#include "e2e/window_waits.hpp"

// Last: their None macro would eat names of the headers above.
#include <X11/X.h>
#include <X11/keysym.h>

namespace vm::e2e {

namespace fs = std::filesystem;

// The game's output lines, gathered in the page from the first call on.
constexpr const char* kCollectLogScript = R"JS(
  const done = arguments[arguments.length - 1];
  window.__gameLog = [];
  window.__VORN__.listen("game:log", (p) => window.__gameLog.push(p.line)).then(() => done(true));
)JS";

// The text goes in as a JSON string, so quotes in it stay valid script. With `any` false the test
// reads `(false || !b.disabled)`; with true it accepts a disabled button too.
std::string settings_button(const std::string& text, bool any) {
  return fmt::format(R"JS(
    return Array.from(document.querySelectorAll('[data-testid="settings-view"] button'))
      .find((b) => b.textContent.trim() === {} && ({} || !b.disabled)) ?? null;)JS",
                     Json(text).dump(), any);
}

// Without the element, `?.` gives undefined, the comparison is false, and a wait simply goes on
// instead of recording a thrown error.
std::string shown_hotkey_is(const std::string& text) {
  return fmt::format(R"JS(return document.querySelector('[data-testid="settings-hotkey"]')?.textContent === {};)JS",
                     Json(text).dump());
}

devservice::Account player_account(const std::string& username, const std::string& password, const std::string& id,
                                   const std::string& uuid, const std::string& email) {
  return devservice::Account{username, password, std::nullopt, id, uuid, email, true, "user", false, std::nullopt};
}

void RealAppTest::start(RealAppOptions options) {
  options_ = std::move(options);
  display_ = std::make_unique<test::PrivateDisplay>(options_.manager, options_.screen);
  if (options_.compositor) {
    compositor_ = std::make_unique<test::Compositor>();
    ASSERT_TRUE(compositor_->running());
  }
  // The pack and the player are in place before the service starts, and the service before the
  // launcher, which may ask for them at once.
  ASSERT_TRUE(devservice::put_demo_pack(service_));
  service_.auth().add_account(options_.player);
  auto started = service_.start(47801, 47802);
  ASSERT_TRUE(started) << "the fake service needs ports 47801 and 47802: " << started.error();
  start_launcher();
}

// The old session is destroyed before the new one is built; a plain assignment would build first
// and have two launchers on the same home at once.
void RealAppTest::start_launcher() {
  actions_.reset();
  session_.reset();
  session_ = std::make_unique<LauncherSession>(std::function<void(const fs::path&)>{}, options_.home,
                                               options_.composited, options_.reattachable);
  ASSERT_GT(session_->launcher_pid(), 0) << session_->log();
  // Holds until page() first builds a PageActions, which sets the limit to 70 s (40 + 30).
  driver().set_script_timeout(std::chrono::seconds(180));
}

// The screenshot needs the display and the log needs the session, so both are taken before
// anything is reset. The display goes last because the other parts run on it.
void RealAppTest::TearDown() {
  if (HasFailure() && display_) {
    // The screen as the failure left it, beside the case's other screenshots.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = fmt::format("failed-{}-{}", info->test_suite_name(), info->name());
    // Parameterized names contain slashes, as in "Languages/ReturningPlayerTest", which would
    // otherwise become directories in the file's path.
    std::replace(name.begin(), name.end(), '/', '-');
    screenshot(name);
  }
  if (HasFailure() && session_) std::cerr << "--- driver and launcher output ---\n" << session_->log() << "\n";
  actions_.reset();
  session_.reset();
  if (game_fd_ >= 0) {
    syscall(SYS_pidfd_send_signal, game_fd_, SIGKILL, nullptr, 0);
    close(game_fd_);
    game_fd_ = -1;
  }
  service_.stop();
  compositor_.reset();
  display_.reset();
}

PageActions& RealAppTest::page() {
  if (!actions_) actions_ = std::make_unique<PageActions>(driver());
  return *actions_;
}

void RealAppTest::reattach() {
  session_->reattach();
  actions_.reset();
}

// A refusal is recorded without stopping the test, and the caller gets null when the answer
// carries no value.
Json RealAppTest::invoke(const std::string& command, Json args) {
  Json answer = invoke_over_channel(driver(), command, std::move(args));
  EXPECT_TRUE(answer.value("ok", false)) << command << ": " << answer.dump();
  return answer.value("value", Json());
}

void RealAppTest::sign_in() {
  invoke("auth_login", {{"username", options_.player.username}, {"password", options_.player.password}});
}

void RealAppTest::sign_in_through_page() {
  page().press("the Ukrainian language choice", element_with_text("button", kUkrainian));
  page().type("the user name field", "return document.querySelector('#username');", options_.player.username);
  page().type("the password field", "return document.querySelector('#password');", options_.player.password);
  page().press("the sign-in button", "return document.querySelector('button[type=submit]');");
}

bool RealAppTest::collect_game_log() { return driver().execute_async(kCollectLogScript) == Json(true); }

// The list lives in the window that collected it; read from another view, or before collecting, it
// comes back empty.
std::vector<std::string> RealAppTest::game_log() {
  return driver().execute("return window.__gameLog || [];").get<std::vector<std::string>>();
}

std::optional<XWindowFacts> RealAppTest::start_game(XDisplay& x) {
  invoke("download_java", {{"version", 17}});
  invoke("download_pack", {{"packId", devservice::kDemoPackId}});
  invoke("launch_game", {{"packId", devservice::kDemoPackId}, {"ramMb", 1024}});
  const pid_t game = java_child_of(launcher_pid());
  EXPECT_GT(game, 0) << "no Java runs under the launcher";
  if (game <= 0) return std::nullopt;
  // Kept before the wait for the window, so that TearDown() ends the game even if no window comes.
  keep_game(game);
  auto window = wait_for("the game's window", [&] { return x.find(game, kGameTitle); },
                         [](const auto& f) { return f && f->viewable; });
  if (!window || !window->viewable) return std::nullopt;
  return window;
}

// A pidfd keeps naming this very process, so the later kill cannot hit another one that was given
// the same pid.
void RealAppTest::keep_game(pid_t game) {
  game_pid_ = game;
  game_fd_ = static_cast<int>(syscall(SYS_pidfd_open, game, 0));
}

void RealAppTest::keys(const std::string& combination) {
  ASSERT_TRUE(test::run_tool({"xdotool", "key", combination}));
}

// A key sent before the launcher grabs it would go to the focused window and be lost as a hotkey,
// so a separate X connection waits for the grab first.
void RealAppTest::press_hotkey(unsigned long keysym, unsigned int modifiers, const std::string& combination) {
  XDisplay x;
  ASSERT_TRUE(x.wait_key_grabbed_elsewhere(keysym, modifiers)) << "the launcher never holds " << combination;
  keys(combination);
}

void RealAppTest::press_hotkey() { press_hotkey(XK_Tab, ShiftMask, "shift+Tab"); }

fs::path RealAppTest::artifact(const std::string& name) const {
  const fs::path file = fs::path(VM_TEST_ARTIFACTS_DIR) / (options_.artifact_prefix + name + ".png");
  fs::create_directories(file.parent_path());
  return file;
}

void RealAppTest::screenshot(const std::string& name) {
  const fs::path file = artifact(name);
  EXPECT_TRUE(test::run_tool({"import", "-window", "root", file.string()})) << file;
}

void RealAppTest::page_screenshot(const std::string& name) { page().keep_screenshot(artifact(name)); }

// Call this from the launcher's view: the current handle is stored as the one to return to. Each
// view has to be entered to read its label, hence the switch back when none matches.
bool RealAppTest::switch_to_overlay_view() {
  main_view_ = driver().window_handle();
  for (const auto& handle : driver().window_handles()) {
    driver().switch_to_window(handle);
    if (driver().execute("return window.__VORN__ && window.__VORN__.label;") == Json("overlay")) return true;
  }
  driver().switch_to_window(main_view_);
  return false;
}

void RealAppTest::switch_to_main_view() {
  if (!main_view_.empty()) driver().switch_to_window(main_view_);
}

// A failed ASSERT inside `act` returns from `act` alone, so the driver is still put back.
bool RealAppTest::in_overlay_view(const std::function<void(WebDriverClient&)>& act) {
  if (!switch_to_overlay_view()) return false;
  act(driver());
  switch_to_main_view();
  return true;
}

}  // namespace vm::e2e
