// A real Java program floods its output through the game's output reader and
// the real shell into a real page: lines are cut at their length and shown
// with U+FFFD where they are not UTF-8, every event comes in order, a page
// that falls behind gets the newest 2,001 lines and every other event, a line
// held while the page rests still comes, and the page's commands are answered
// while the flood goes on.
#include <fmt/format.h>

#include <atomic>

#include "core/app_handle.hpp"
#include "game/game_session.hpp"
#include "integration/game/java_fixture.hpp"
#include "integration/platform/page_gate.hpp"
#include "integration/platform/shell_harness.hpp"

namespace vm::platform::linux_shell::testing_shell {
namespace {

const std::string kFffd = "\xef\xbf\xbd";

std::unique_ptr<ChildProcess> start_flood(std::vector<std::string> args) {
  static auto launcher = linux_process::make_process_launcher();
  args.insert(args.begin(), {"-cp", test::kJavaFixtures.string(), "FloodOutput"});
  auto child = launcher->spawn({test::kJava, args, std::filesystem::temp_directory_path()});
  EXPECT_TRUE(child) << child.error();
  return child ? std::move(child).value() : nullptr;
}

// Reads the child's standard output as the game session does, to its end.
void forward_all(ChildProcess& child) {
  AppHandle app;
  app.events = H->shell.get();
  game::forward_game_output(app, "stdout", child.take_stdout());
}

// The page records every event it hears, in one list, in the order heard
// (an earlier test's recording ends).
void record_events(const std::vector<std::string>& events) {
  std::string listens;
  for (const auto& e : events) {
    listens += fmt::format(
        R"(window.stops.push(await window.__VORN__.listen("{0}", (p) => window.seen.push(["{0}", p])));)", e);
  }
  Json done = H->eval("main", "(async () => { (window.stops || []).forEach((stop) => stop());"
                              " window.stops = []; window.seen = [];" + listens + " return true; })()");
  ASSERT_EQ(done["ok"], true) << done.dump();
}

TEST(GameOutputShell, EveryKindOfLineReachesThePageInOrder) {
  ASSERT_TRUE(H->wait_ready("main"));
  record_events({"game:log"});
  auto child = start_flood({"sample", "100"});
  ASSERT_NE(child, nullptr);
  forward_all(*child);
  (void)child->wait();

  std::vector<std::string> expected;
  for (int n = 1; n <= 100; ++n) {
    const std::string head = fmt::format("n{} ", n);
    if (n % 10 == 0) {
      // 5,004 bytes: cut at 2,048 and 4,096.
      const std::string line = head + std::string(5000, 'z');
      for (std::size_t at = 0; at < line.size(); at += game::kGameLogLineBytes) {
        expected.push_back(line.substr(at, game::kGameLogLineBytes));
      }
    } else if (n % 7 == 0) {
      expected.push_back(head + "bad" + kFffd + kFffd + "!");
    } else if (n % 3 == 0) {
      expected.push_back(head + "\xc3\xa9\xe2\x82\xac");
    } else {
      expected.push_back(head);
    }
  }
  expected.push_back("flood-done");

  // Evaluated after every event sent before it: the page has heard them all.
  Json seen = H->eval("main", R"(window.seen.map(([name, p]) => p.stream + ":" + p.line))");
  ASSERT_EQ(seen["ok"], true) << seen.dump();
  std::vector<std::string> lines;
  for (const auto& entry : seen["value"]) {
    const auto text = entry.get<std::string>();
    EXPECT_EQ(text.substr(0, 7), "stdout:");
    lines.push_back(text.substr(7));
  }
  EXPECT_EQ(lines, expected);
}

TEST(GameOutputShell, APageThatFallsBehindGetsTheNewestLinesAndEveryOtherEvent) {
  ASSERT_TRUE(H->wait_ready("main"));
  record_events({"game:log", "progress"});
  PageGate gate;
  gate.close();

  // While the page is held: progress, a flood of 10,000 lines, more progress.
  for (int n = 1; n <= 100; ++n) H->shell->emit("progress", Json(n));
  auto child = start_flood({"lines", "10000"});
  ASSERT_NE(child, nullptr);
  forward_all(*child);
  (void)child->wait();
  for (int n = 101; n <= 200; ++n) H->shell->emit("progress", Json(n));
  gate.release();

  std::vector<std::string> expected;
  for (int n = 1; n <= 100; ++n) expected.push_back(fmt::format("progress {}", n));
  for (int n = 10000 - 1999; n <= 10000; ++n) expected.push_back(fmt::format("game:log line {}", n));
  expected.push_back("game:log flood-done");
  for (int n = 101; n <= 200; ++n) expected.push_back(fmt::format("progress {}", n));

  Json seen = H->eval("main", R"(window.seen.map(([name, p]) => name + " " + (name === "progress" ? p : p.line)))");
  ASSERT_EQ(seen["ok"], true) << seen.dump();
  EXPECT_EQ(seen["value"].get<std::vector<std::string>>(), expected);
}

// After a batch of game lines the page rests a while before the next; a
// line that comes meanwhile, with nothing after it, still reaches the page.
TEST(GameOutputShell, ALineHeldWhileThePageRestsReachesIt) {
  ASSERT_TRUE(H->wait_ready("main"));
  record_events({"game:log"});
  PageGate gate;
  Json listening = H->eval("main", R"((async () => {
      window.stops.push(await window.__VORN__.listen("game:log", (p) => alert(p.line)));
      return true;
    })())");
  ASSERT_EQ(listening["ok"], true) << listening.dump();

  H->shell->emit(game::kGameLogEvent, Json{{"stream", "stdout"}, {"line", "first"}});
  gate.wait_held();
  // Comes while the page is inside the first line's batch: it waits out the
  // rest that follows that batch.
  H->shell->emit(game::kGameLogEvent, Json{{"stream", "stdout"}, {"line", "second"}});
  gate.release();
  gate.wait_held();
  gate.release();

  // The alerting listener ends here, so no later line opens one.
  Json seen = H->eval("main", R"((() => {
      window.stops.forEach((stop) => stop());
      window.stops = [];
      return window.seen.map(([name, p]) => p.line);
    })())");
  ASSERT_EQ(seen["ok"], true) << seen.dump();
  EXPECT_EQ(seen["value"], Json::array({"first", "second"}));
}

TEST(GameOutputShell, ThePageCommandsAnswerWhileTheFloodGoesOn) {
  ASSERT_TRUE(H->wait_ready("main"));
  Json listening = H->eval("main", R"((async () => {
      window.lastLine = 0;
      window.inOrder = true;
      await window.__VORN__.listen("game:log", (p) => {
        const n = Number(p.line.slice(5));
        if (!(n > window.lastLine)) window.inOrder = false;
        window.lastLine = n;
      });
      return true;
    })())");
  ASSERT_EQ(listening["ok"], true);

  auto child = start_flood({"forever", "1"});
  ASSERT_NE(child, nullptr);
  std::shared_ptr<ChildProcess> game(std::move(child));
  std::thread reader([game] { forward_all(*game); });

  // Twenty commands one after the other while the game writes without end;
  // every answer comes while it still writes.
  Json answered = H->eval("main", R"((async () => {
      const first = window.lastLine;
      while (window.lastLine === first) await window.__VORN__.invoke("echo", {});
      for (let i = 0; i < 20; i++) await window.__VORN__.invoke("echo", { i });
      return { heard: window.lastLine, inOrder: window.inOrder };
    })())");
  ASSERT_TRUE(game->kill().ok());
  reader.join();
  (void)game->wait();

  ASSERT_EQ(answered["ok"], true) << answered.dump();
  EXPECT_GT(answered["value"]["heard"].get<long>(), 0);
  EXPECT_EQ(answered["value"]["inOrder"], true);
}

}  // namespace
}  // namespace vm::platform::linux_shell::testing_shell

int main(int argc, char** argv) {
  vm::test::use_utf8_locale();
  return vm::platform::linux_shell::testing_shell::run_shell_tests(argc, argv, {}, [](vm::platform::ShellConfig& c) {
    c.pending_event_limits = {{vm::game::kGameLogEvent, vm::game::kGameLogPendingLines}};
  });
}
