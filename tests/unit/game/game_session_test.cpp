/*
 * Runs game sessions over fake child processes and checks the launch:status events they send, the
 * process and overlay state they leave behind and the order of their steps. The recording steps
 * write entries to a StepLog, and an entry holds a snapshot of the state as that step saw it, so
 * comparing the entries checks the order. A game's end is handled apart from the call that causes
 * it, so the tests wait for a number of launch:status events before they look. The game process
 * and overlay state are global, which is why every game started here is also ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "fake_process.hpp"
#include "game/game_commands.hpp"
#include "game/game_session.hpp"
#include "overlay/overlay_state.hpp"
#include "support/headless_app.hpp"
#include "support/recording_shell.hpp"

namespace vm::game {
namespace {

// What the steps saw, in the order they ran.
struct StepLog {
  // Steps run when a game starts and again when its end is noticed, which need not be on the
  // test's thread, so writing and reading both take the lock.
  std::mutex mu;
  std::vector<std::string> entries;
  void add(std::string e) {
    std::lock_guard lock(mu);
    entries.push_back(std::move(e));
  }
  // Hands out a copy, so a test compares a fixed list even if a later step is still adding to the
  // real one.
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return entries;
  }
};

std::size_t status_count(test::HeadlessApp& app) { return app.events().payloads("launch:status").size(); }

std::size_t stopped_count(test::HeadlessApp& app) {
  std::size_t n = 0;
  for (const auto& p : app.events().payloads("launch:status")) n += p["status"] == "stopped";
  return n;
}

// The steps keep references to app and log, so both must outlive the session. Waiting for the
// stopped event is enough for that: the last step runs before the event goes out, as "stopped 0"
// in its entry shows. Booleans print as 1 or 0 through std::to_string.
GameSessionSteps recording_steps(test::HeadlessApp& app, StepLog& log) {
  GameSessionSteps steps;
  steps.start_window_follower = [&](AppHandle&, const GameSession& s) {
    log.add("follower " + std::to_string(s.overlay_session == overlay::overlay_session()) + " status " +
            std::to_string(status_count(app)));
  };
  steps.after_running = [&](AppHandle&, const GameSession& s) {
    log.add("after_running " + s.pack_name + " status " + std::to_string(status_count(app)));
  };
  steps.create_overlay_windows = [&](AppHandle&, const GameSession&) {
    log.add("overlay_windows status " + std::to_string(status_count(app)));
  };
  steps.clear_running_pack = [&](AppHandle&, const GameSession& s) {
    // Expected to end in 0: the game process entry must be gone before the running pack is
    // cleared.
    log.add("clear_running_pack " + s.pack_id + " game_process " + std::to_string(game_process_pid().has_value()));
  };
  steps.send_heartbeat = [&](AppHandle&) {
    // Expected to end in 1: the heartbeat goes out while the overlay still has its pid.
    log.add("heartbeat overlay_pid " + std::to_string(overlay::overlay_game_pid().has_value()));
  };
  steps.after_overlay_cleared = [&](AppHandle&, const EndedGame& e) {
    // The two ownership flags print side by side: 11 means this game still owned the process entry
    // and the overlay pid, 00 that a later game had taken both over.
    log.add("after_overlay " + std::to_string(e.owned_game_process) + std::to_string(e.owned_overlay_pid) +
            " overlay_pid " + std::to_string(overlay::overlay_game_pid().has_value()) + " visible " +
            std::to_string(overlay::overlay_visible()) + " stopped " + std::to_string(stopped_count(app)));
  };
  return steps;
}

Result<Json> call_kill_game(test::HeadlessApp& app) {
  CallContext ctx{app.handle(), "main"};
  return kill_game(ctx, Args{});
}

// Relies on no earlier test having left a game in the global state.
TEST(KillGame, WithoutAGameAnswersNoGameAndSendsNothing) {
  test::HeadlessApp app;
  auto answer = call_kill_game(app);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "No game process running");
  EXPECT_TRUE(app.events().events().empty());
}

TEST(KillGame, IsRegisteredToRunAtOnceWithoutArguments) {
  CommandTable table;
  register_game_commands(table);
  const Command* command = table.find("kill_game");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->mode, Mode::Now);
  EXPECT_TRUE(command->args.empty());
}

TEST(GameSession, RunsFromStartToStoppedInOrder) {
  test::HeadlessApp app;
  StepLog log;
  auto [child, control] = test::make_fake_child(4242);
  // Starting from a visible overlay gives "visible 0" in the last log entry something to prove.
  overlay::set_overlay_visible(true);
  const std::uint64_t before = overlay::overlay_session();

  auto pid = start_game_session(app.handle(), std::move(child), {"p1", "Pack One"}, recording_steps(app, log));
  EXPECT_EQ(pid, 4242u);
  EXPECT_EQ(game_process_pid(), 4242u);
  EXPECT_EQ(overlay::overlay_game_pid(), 4242u);
  EXPECT_EQ(overlay::overlay_session(), before + 1);
  ASSERT_EQ(status_count(app), 1u);
  EXPECT_EQ(app.events().payloads("launch:status")[0].dump(), R"({"status":"running"})");

  // kill_game only asks the process to stop and answers null. The state is cleaned up when the
  // session notices the end, hence the wait for the second status below.
  auto answer = call_kill_game(app);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(control->kill_count(), 1);

  ASSERT_TRUE(app.events().wait_for_count("launch:status", 2));
  EXPECT_EQ(app.events().payloads("launch:status")[1].dump(), R"({"status":"stopped"})");
  // The first three entries belong to the start: the follower runs before "running" is sent
  // (status 0), the next two after it (status 1). The other three belong to the end, and "stopped
  // 0" in the last one shows that the stopped event follows all of them.
  EXPECT_EQ(log.get(), (std::vector<std::string>{
                           "follower 1 status 0",
                           "after_running Pack One status 1",
                           "overlay_windows status 1",
                           "clear_running_pack p1 game_process 0",
                           "heartbeat overlay_pid 1",
                           "after_overlay 11 overlay_pid 0 visible 0 stopped 0",
                       }));
  EXPECT_FALSE(game_process_pid());
  EXPECT_FALSE(overlay::overlay_game_pid());
  // The session number moves once at the start and once at the end, so a number kept from the
  // running game no longer matches.
  EXPECT_EQ(overlay::overlay_session(), before + 2);

  auto again = call_kill_game(app);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No game process running");
}

TEST(GameSession, AnEarlierGamesEndLeavesALaterGamesStateAlone) {
  test::HeadlessApp app;
  StepLog log;
  auto [first, first_control] = test::make_fake_child(100);
  auto [second, second_control] = test::make_fake_child(200);
  auto steps = recording_steps(app, log);
  // An empty step is skipped, so the log holds only entries from the end of a game and the indexes
  // below stay simple.
  steps.start_window_follower = nullptr;
  steps.after_running = nullptr;
  steps.create_overlay_windows = nullptr;

  start_game_session(app.handle(), std::move(first), {"p1", "One"}, steps);
  start_game_session(app.handle(), std::move(second), {"p2", "Two"}, steps);
  overlay::set_overlay_visible(true);
  const std::uint64_t second_session = overlay::overlay_session();

  first_control->end();
  // Two running events and one stopped event make three.
  ASSERT_TRUE(app.events().wait_for_count("launch:status", 3));
  EXPECT_EQ(game_process_pid(), 200u);
  EXPECT_EQ(overlay::overlay_game_pid(), 200u);
  EXPECT_TRUE(overlay::overlay_visible());
  EXPECT_EQ(overlay::overlay_session(), second_session);
  // The first game owns nothing any more (00), so no clear_running_pack entry for p1 may appear.
  // The heartbeat is sent all the same.
  EXPECT_EQ(log.get(), (std::vector<std::string>{"heartbeat overlay_pid 1",
                                                 "after_overlay 00 overlay_pid 1 visible 1 stopped 0"}));

  // kill_game reaches the game that still runs.
  ASSERT_TRUE(call_kill_game(app));
  EXPECT_EQ(second_control->kill_count(), 1);
  ASSERT_TRUE(app.events().wait_for_count("launch:status", 4));
  EXPECT_FALSE(game_process_pid());
  EXPECT_FALSE(overlay::overlay_game_pid());
  EXPECT_FALSE(overlay::overlay_visible());
  EXPECT_EQ(overlay::overlay_session(), second_session + 1);
  // Entries 0 and 1 came from the first game's end, so index 2 is the first one written by the
  // second game's end.
  EXPECT_EQ(log.get().at(2), "clear_running_pack p2 game_process 0");
}

TEST(KillGame, ReportsAFailedStopAndAHandleAlreadyGone) {
  test::HeadlessApp app;
  auto [child, control] = test::make_fake_child(300);
  control->fail_kills_with("Operation not permitted");
  start_game_session(app.handle(), std::move(child), {"p1", "One"}, {});

  auto refused = call_kill_game(app);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to stop game process: Operation not permitted");
  // The refused kill left the game running, so the child has to end by itself for the session to
  // finish.
  control->end();
  ASSERT_TRUE(app.events().wait_for_count("launch:status", 2));

  // GAME_PROCESS read just before the watcher let the process go.
  GameId stale = 0;
  {
    // Leaving this block drops the last owner of the child, while the global entry for pid 301
    // stays. kill_game then finds an entry whose process can no longer be opened.
    std::shared_ptr<platform::ChildProcess> gone = test::make_fake_child(301).first;
    stale = set_game_process(301, gone);
  }
  auto unopened = call_kill_game(app);
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error(), "Failed to open game process: No such process");
  // The failed kill leaves the stale entry in place. It is removed by the id that set_game_process
  // gave, so the next test starts without a game.
  EXPECT_TRUE(clear_game_process_if(stale));
}

// Events reach the shell, whose one call log orders them among its window
// calls, and a recording sink, which can be waited on.
struct TeeSink final : EventSink {
  explicit TeeSink(test::RecordingShell& to) : shell(to) {}
  void emit(std::string_view event, const Json& payload) override {
    // The shell gets the event first, so a test woken by the recording sink already finds it in
    // the shell's call log.
    shell.emit(event, payload);
    events.emit(event, payload);
  }
  test::RecordingShell& shell;
  test::RecordingEventSink events;
};

// Making the overlay's views waits on the webview: the page hears "running"
// before that, or it shows the launch as still under way meanwhile.
TEST(GameSession, RunningIsSentBeforeTheOverlayWindowsAreMade) {
  test::RecordingShell shell;
  TeeSink tee(shell);
  test::HeadlessApp app;  // its tasks end before the shell goes
  app.handle().shell = &shell;
  // From here on events go to tee, so the waits below use tee.events and not app.events().
  app.handle().events = &tee;
  auto steps = default_game_session_steps();
  steps.start_window_follower = nullptr;  // no foreground windows here
  steps.after_running = nullptr;          // nor a chat client
  steps.after_overlay_cleared = nullptr;
  steps.send_heartbeat = nullptr;         // nor a service
  auto [child, control] = test::make_fake_child(4444);
  start_game_session(app.handle(), std::move(child), {"p1", "Pack One"}, steps);

  const auto calls = shell.calls();
  const auto running = std::find(calls.begin(), calls.end(), "emit launch:status");
  const auto overlay = std::find(calls.begin(), calls.end(), "create_window overlay");
  ASSERT_NE(overlay, calls.end()) << ::testing::PrintToString(calls);
  // A missing emit would leave running at end(), which is not before overlay, so this comparison
  // fails for that case too.
  EXPECT_LT(running, overlay) << ::testing::PrintToString(calls);
  EXPECT_EQ(tee.events.payloads("launch:status").at(0).dump(), R"({"status":"running"})");

  control->end();
  ASSERT_TRUE(tee.events.wait_for_count("launch:status", 2));
}

TEST(GameSession, RunningIsSentAgainOnlyWhileAGameRuns) {
  test::HeadlessApp app;
  resend_running_status(app.handle());
  EXPECT_EQ(status_count(app), 0u) << "no game runs";

  auto [child, control] = test::make_fake_child(4343);
  start_game_session(app.handle(), std::move(child), {"p1", "Pack One"}, GameSessionSteps{});
  // The count goes from 0 without a game to 1 at the start and 2 here. The stop makes it 3, and
  // the last resend must leave it there.
  resend_running_status(app.handle());
  const auto sent = app.events().payloads("launch:status");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].dump(), R"({"status":"running"})");

  control->end();
  ASSERT_TRUE(app.events().wait_for_count("launch:status", 3));
  resend_running_status(app.handle());
  EXPECT_EQ(status_count(app), 3u) << "the game has ended";
}

}  // namespace
}  // namespace vm::game
