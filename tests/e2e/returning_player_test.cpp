// A returning player: signed in, the launcher closed and started again with
// the same home beside the same service. With the service answering slowly,
// down at start, or refusing the stored session, the real window shows the
// splash (and, while the service cannot be reached, says so) until the
// stored-session check decides; the sign-in form only when it says nobody is
// signed in. Under WebKit's default renderer and the one without compositing,
// in both languages.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/real_app_fixture.hpp"
#include "support/answer_gate.hpp"
#include "support/temp_dir.hpp"

namespace vm::e2e {
namespace {

namespace fs = std::filesystem;

// What the page shows, by language: the first-launch choice and the
// network text of the error mapping.
struct Language {
  const char* code;
  const char* choice;
  const char* network_text;
};
constexpr Language kUk{"uk", "Українська", "Проблема з мережею. Перевірте підключення та спробуйте ще раз."};
constexpr Language kRu{"ru", "Русский", "Проблема с сетью. Проверьте подключение и попробуйте ещё раз."};

using Gate = vm::test::AnswerGate;

constexpr const char* kSplash = R"JS(
  const status = document.querySelector('main [role="status"]');
  return status && status.textContent.includes('Vornmarch Launcher') ? status : null;)JS";
constexpr const char* kDashboard = "return document.querySelector('[data-testid=dashboard]');";
constexpr const char* kForm = "return document.querySelector('#username');";
// From now on, whether the sign-in form ever shows.
constexpr const char* kWatchForForm = R"JS(
  window.__e2eFormSeen = !!document.querySelector('#username');
  new MutationObserver(() => {
    if (document.querySelector('#username')) window.__e2eFormSeen = true;
  }).observe(document, { childList: true, subtree: true });)JS";
constexpr const char* kFormSeen = "return window.__e2eFormSeen === true;";

struct Case {
  Language language;
  bool composited;  // WebKit's default renderer, under a compositor
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.language.code << (c.composited ? ", default renderer" : ", no compositing");
}

class ReturningPlayerTest : public RealAppTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    fs::create_directories(home_.path() / "home");
    RealAppOptions options;
    options.screen = "1280x800x24";
    options.player = player_account("returning-player", "returning-pass", "u-5001",
                                    "5d6e7f80-9a0b-4c1d-8e2f-3a4b5c6d7e8f", "returning@vornmarch.test");
    options.home = home_.path() / "home";
    options.compositor = GetParam().composited;
    options.composited = GetParam().composited;
    options.artifact_prefix = fmt::format("e2e-returning-{}-{}-", GetParam().language.code,
                                          GetParam().composited ? "default" : "no-compositing");
    start(std::move(options));
    if (HasFatalFailure()) return;
    // Signed in once through the page, in the case's language.
    page().press("the language choice", element_with_text("button", GetParam().language.choice));
    page().type("the user name field", "return document.querySelector('#username');", options_.player.username);
    page().type("the password field", "return document.querySelector('#password');", options_.player.password);
    page().press("the sign-in button", "return document.querySelector('button[type=submit]');");
    page().wait_until("the dashboard", kDashboard);
  }

  // The profile route again, its answers held at the gate first.
  void hold_profile() {
    service_.route("GET", "/users/me", [this, gate = gate_](const devservice::Request& request) {
      gate->wait_open(std::chrono::minutes(3));
      devservice::Reply refusal;
      auto account = service_.auth().authenticate(request, refusal);
      if (!account) return refusal;
      return devservice::Reply::json(200, account->profile_json());
    });
  }

  void TearDown() override {
    gate_->open();
    RealAppTest::TearDown();
  }

  // The restarted launcher shows the splash, and not the form, until the
  // stored-session check has answered.
  void expect_splash_without_form() {
    page().wait_until("the splash", kSplash);
    driver().execute(kWatchForForm);
    EXPECT_EQ(driver().execute(kForm), Json(nullptr)) << "the sign-in form shows while the session is checked";
  }

  // The page once its motions have settled, and then the screen as the X
  // server holds it.
  void keep(const std::string& name) {
    page_screenshot(name + "-page");
    screenshot(name);
  }

  test::TempDir home_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_P(ReturningPlayerTest, AStoredSessionShowsTheSplashUntilItAnswersThenTheDashboard) {
  hold_profile();
  const std::size_t asked = service_.count("GET", "/users/me");
  start_launcher();
  ASSERT_FALSE(HasFatalFailure());
  expect_splash_without_form();
  ASSERT_TRUE(service_.wait_for("GET", "/users/me", asked + 1)) << "the restarted launcher never checked the session";
  keep("1-checking");
  gate_->open();
  page().wait_until("the dashboard", kDashboard);
  EXPECT_EQ(driver().execute(kFormSeen), Json(false)) << "the sign-in form showed on the way to the dashboard";
  keep("2-dashboard");
}

TEST_P(ReturningPlayerTest, AServiceDownAtStartIsSaidOnTheSplashAndTheViewsComeOnceItAnswers) {
  service_.stop();
  start_launcher();
  ASSERT_FALSE(HasFatalFailure());
  expect_splash_without_form();
  const std::string network = GetParam().language.network_text;
  page().wait_until("the network message",
                    fmt::format("return document.querySelector('main [role=alert]')?.textContent === {};",
                                Json(network).dump()));
  EXPECT_EQ(driver().execute(kForm), Json(nullptr));
  keep("1-service-down");

  // Up again on the same bases: the page, asking on its own, goes on.
  auto started = service_.start(47801, 47802);
  ASSERT_TRUE(started) << started.error();
  page().wait_until("the dashboard", kDashboard);
  EXPECT_EQ(driver().execute(kFormSeen), Json(false)) << "the sign-in form showed on the way to the dashboard";
  // The splash, message and all, fades out above the views, then goes.
  page().wait_until("the splash and its message to go", "return !document.querySelector('main [role=alert]');");
  keep("2-service-up");
}

TEST_P(ReturningPlayerTest, ASessionTheServiceRefusesShowsTheForm) {
  // The stored tokens are refused, and so is their renewal: the backend
  // drops the session and says nobody is signed in.
  service_.script("GET", "/users/me", devservice::Reply::detail(401, "Invalid token"), devservice::DevService::kAlways);
  service_.script("POST", "/auth/refresh", devservice::Reply::detail(401, "Invalid refresh token"),
                  devservice::DevService::kAlways);
  start_launcher();
  ASSERT_FALSE(HasFatalFailure());
  page().wait_until("the sign-in form", kForm);
  EXPECT_EQ(driver().execute("return document.querySelector('main [role=alert]');"), Json(nullptr))
      << "the form comes with a message";
  keep("1-refused");
}

INSTANTIATE_TEST_SUITE_P(Languages, ReturningPlayerTest,
                         ::testing::Values(Case{kUk, false}, Case{kRu, true}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return fmt::format("{}{}", param.param.language.code == std::string("uk") ? "Uk" : "Ru",
                                              param.param.composited ? "Default" : "NoCompositing");
                         });

}  // namespace
}  // namespace vm::e2e
