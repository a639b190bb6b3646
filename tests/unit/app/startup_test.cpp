/*
 * Covers the steps of start-up: making the invoke key, building the configuration on a thread of
 * its own, recognising the automation flag and running the start-up jobs. The jobs are handed to
 * setup_app as a list, so a test decides which ones run. The recording shell keeps each window
 * call as text, which makes both the order and the target window comparable.
 */
#include "app/startup.hpp"

#include <pthread.h>

#include <set>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/encoding.hpp"
#include "support/headless_app.hpp"
#include "support/recording_shell.hpp"

namespace vm::app {
namespace {

using ::testing::ElementsAre;

TEST(InvokeKeyTest, TwentyZ85CharactersNewEachTime) {
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto key = make_invoke_key();
    ASSERT_TRUE(key);
    // Z85 writes four bytes as five characters, so 20 characters carry the 16 bytes checked below.
    ASSERT_EQ(key->size(), 20u);
    EXPECT_EQ(key->find_first_not_of(alphabet), std::string::npos) << *key;
    auto decoded = z85_decode(*key);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), 16u);
    seen.insert(*key);
  }
  // A set drops duplicates, so fewer than eight entries would mean that a key was repeated.
  EXPECT_EQ(seen.size(), 8u);
}

TEST(ContextThreadTest, BuildsOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack_size = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  auto outcome = build_context_on_large_stack([&] {
    pthread_attr_t attr;
    // Asks for the running thread's real attributes. If that fails, stack_size stays 0 and the
    // lower bound below fails.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack_size);
      pthread_attr_destroy(&attr);
    }
    other_thread = !pthread_equal(caller, pthread_self());
    platform::ShellConfig config;
    config.product_name = "built";
    return config;
  });
  ASSERT_TRUE(outcome.config);
  EXPECT_EQ(outcome.config->product_name, "built");
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack_size, kContextThreadStackBytes);
  // Leaves less than 1 MiB for rounding by the system, so a much larger default stack would not
  // pass as the requested one.
  EXPECT_LT(stack_size, kContextThreadStackBytes + (1u << 20));
}

TEST(ContextThreadTest, AThrowEndsWithExitCode101AndOneLine) {
  struct Case {
    std::function<platform::ShellConfig()> builder;
    const char* message;
  };
  // The second builder throws an int, which has no what() text, so the message falls back to
  // "unknown error". The return type is spelled out because a lambda that only throws would be
  // deduced as void.
  const Case cases[] = {
      {[]() -> platform::ShellConfig { throw std::runtime_error("bad version"); },
       "generated context panicked during creation: bad version"},
      {[]() -> platform::ShellConfig { throw 7; }, "generated context panicked during creation: unknown error"},
  };
  for (const auto& c : cases) {
    // An exception that leaves a thread's function ends the process, so the failure has to come
    // back as an outcome.
    auto outcome = build_context_on_large_stack(c.builder);
    EXPECT_FALSE(outcome.config);
    EXPECT_EQ(outcome.exit_code, 101);
    EXPECT_EQ(outcome.message, c.message);
  }
}

TEST(AutomationFlagTest, AbsentFlagIsNeverAutomation) {
  char prog[] = "vornmarch", other[] = "--automationx";
  // The argument begins with the flag's text but goes on, so a prefix comparison would wrongly
  // accept it.
  char* argv[] = {prog, other, nullptr};
  EXPECT_FALSE(automation_requested(2, argv));
}

class SetupTest : public ::testing::Test {
 protected:
  SetupTest() { app.handle().shell = &shell; }
  test::HeadlessApp app;
  test::RecordingShell shell;
};

// Only the window job runs here: the other start-up jobs start threads and
// reach the user's session, which a unit test must not leave behind.
constexpr StartupJob kWindowJobOnly[] = {show_main_window};

TEST_F(SetupTest, ShowsThenFocusesMain) {
  shell.add_window("main");
  setup_app(app.handle(), kWindowJobOnly);
  EXPECT_THAT(shell.calls(), ElementsAre("show main", "focus main"));
}

TEST_F(SetupTest, ShowFailureStillFocusesAndStartUpGoesOn) {
  shell.add_window("main");
  shell.failing = {"show", "focus"};
  // A StartupJob is a plain function pointer, so the lambda below cannot capture anything. A
  // static local can be used without a capture and leads it to `ran`.
  static std::vector<std::string>* order = nullptr;
  std::vector<std::string> ran;
  order = &ran;
  const StartupJob jobs[] = {show_main_window, [](AppHandle&) { order->push_back("next job"); }};
  setup_app(app.handle(), jobs);
  // Failing calls are recorded as well, which shows that focusing was still tried after showing
  // had failed.
  EXPECT_THAT(shell.calls(), ElementsAre("show main", "focus main"));
  EXPECT_THAT(ran, ElementsAre("next job"));
  // `ran` ends with this test, and the static pointer would outlive it.
  order = nullptr;
}

TEST_F(SetupTest, MissingMainShowsNothing) {
  // No window was added, and the empty record shows that not even an attempt is made.
  setup_app(app.handle(), kWindowJobOnly);
  EXPECT_TRUE(shell.calls().empty());
}

TEST(StartupJobsTest, ShowingTheMainWindowComesFirst) {
  // front() on an empty list is undefined, hence the stop here.
  ASSERT_FALSE(startup_jobs().empty());
  EXPECT_EQ(startup_jobs().front(), &show_main_window);
}

}  // namespace
}  // namespace vm::app
