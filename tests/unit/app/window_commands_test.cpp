/*
 * Sends the window commands through the command table to a recording shell and checks both the
 * reply and the calls that reached the shell. Each call carries the label of the window it comes
 * from, and that label decides which window is acted on.
 */
#include "app/window_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "support/headless_app.hpp"
#include "support/recording_shell.hpp"

namespace vm::app {
namespace {

using ::testing::ElementsAre;

class WindowCommandsTest : public ::testing::Test {
 protected:
  WindowCommandsTest() {
    register_window_commands(table);
    app.handle().shell = &shell;
  }

  // Calls `name` from `window`; every answer of these commands resolves.
  Json call(const std::string& name, const std::string& window) {
    // A list rather than one value, so that no reply and two replies both show up as a wrong size.
    // The early return keeps answers[0] from being read when there is none.
    std::vector<std::pair<bool, Json>> answers;
    EXPECT_TRUE(dispatch_command(table, app.handle(),
                                 CommandCall{name, ArgPayload{false, Json::object()}, window,
                                             [&](bool ok, Json v) { answers.emplace_back(ok, std::move(v)); }}));
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty()) return nullptr;
    EXPECT_TRUE(answers[0].first) << answers[0].second.dump();
    return answers[0].second;
  }

  test::HeadlessApp app;
  test::RecordingShell shell;
  CommandTable table;
};

TEST_F(WindowCommandsTest, VersionIsTheAppVersion) { EXPECT_EQ(call("get_app_version", "overlay"), Json("0.5.4")); }

TEST_F(WindowCommandsTest, ActOnTheCallingWindow) {
  EXPECT_EQ(call("close_window", "overlay"), Json(nullptr));
  EXPECT_EQ(call("minimize_window", "main"), Json(nullptr));
  EXPECT_THAT(shell.calls(), ElementsAre("close overlay", "minimize main"));
}

TEST_F(WindowCommandsTest, ToggleMaximize) {
  // The test sets the window's state by hand between the calls. The second toggle must ask the
  // shell again, since a remembered state could be out of date.
  shell.maximized = {"main"};
  call("toggle_maximize", "main");
  shell.maximized.clear();
  call("toggle_maximize", "main");
  EXPECT_THAT(shell.calls(),
              ElementsAre("is_maximized main", "unmaximize main", "is_maximized main", "maximize main"));
}

TEST_F(WindowCommandsTest, FailuresAreIgnored) {
  // Every call these commands make here fails, yet each command resolves with null; the record
  // still lists the attempts.
  shell.failing = {"close", "minimize", "is_maximized", "maximize"};
  EXPECT_EQ(call("close_window", "main"), Json(nullptr));
  EXPECT_EQ(call("minimize_window", "main"), Json(nullptr));
  // The question fails: the window is maximised.
  EXPECT_EQ(call("toggle_maximize", "main"), Json(nullptr));
  EXPECT_THAT(shell.calls(), ElementsAre("close main", "minimize main", "is_maximized main", "maximize main"));
}

TEST_F(WindowCommandsTest, WithoutAShellTheyStillAnswer) {
  // With no shell there is nothing to act on, and the commands must neither crash nor refuse.
  app.handle().shell = nullptr;
  for (const char* name : {"close_window", "minimize_window", "toggle_maximize"}) EXPECT_EQ(call(name, "main"), Json(nullptr));
}

}  // namespace
}  // namespace vm::app
