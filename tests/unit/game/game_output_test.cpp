#include <gtest/gtest.h>

#include "fake_process.hpp"
#include "game/game_session.hpp"
#include "support/headless_app.hpp"

namespace vm::game {
namespace {

using Strings = std::vector<std::string>;

Strings split(const Strings& chunks, bool finish = true) {
  Strings lines;
  GameOutputLines splitter([&](std::string_view line) { lines.emplace_back(line); });
  for (const auto& c : chunks) splitter.feed(c);
  if (finish) splitter.finish();
  return lines;
}

TEST(GameOutputLines, CutsLinesAsTheGameWroteThem) {
  struct Case {
    Strings chunks;
    Strings lines;
  } cases[] = {
      {{"a\r\nb\nc"}, {"a", "b", "c"}},
      {{"a\n\nb\n"}, {"a", "", "b"}},
      {{"mid\rcr\r\n"}, {"mid\rcr"}},
      {{"\r\n"}, {""}},
      {{"a\r\r\n"}, {"a\r"}},
      {{"tail\r"}, {"tail\r"}},
      {{"a", "b\r", "\nc", "d\n"}, {"ab", "cd"}},
      {{"\xff\xfe\n", "ok\n", "\xc3\n", "\xc3\xa9\n"}, {"ok", "\xc3\xa9"}},
      {{"\xe2\x82", "\xac\n"}, {"\xe2\x82\xac"}},
      {{""}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.lines) << ::testing::PrintToString(c.chunks);
}

TEST(GameOutputLines, LongLinesSpanManyReads) {
  std::string longline(3 * kGameOutputBufferBytes + 5, 'x');
  EXPECT_EQ(split({longline.substr(0, 9000), longline.substr(9000) + "\nz"}), (Strings{longline, "z"}));
  EXPECT_EQ(split({"unfinished"}, false), Strings{});
}

TEST(ForwardGameOutput, EachLineIsOneGameLogEventOfItsStream) {
  test::HeadlessApp app;
  forward_game_output(app.handle(), "stderr",
                      std::make_unique<test::ScriptedPipe>(std::deque<std::string>{"one\r\ntw", "o\n\xff\n", "last"}));
  auto logs = app.events().payloads("game:log");
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0].dump(), R"({"stream":"stderr","line":"one"})");
  EXPECT_EQ(logs[1].dump(), R"({"stream":"stderr","line":"two"})");
  EXPECT_EQ(logs[2].dump(), R"({"stream":"stderr","line":"last"})");
}

TEST(ForwardGameOutput, AReadFailureJustEndsTheReader) {
  test::HeadlessApp app;
  forward_game_output(app.handle(), "stdout",
                      std::make_unique<test::ScriptedPipe>(std::deque<std::string>{"a\nb"}, true));
  auto logs = app.events().payloads("game:log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["line"], "a");
}

TEST(LaunchStatus, PayloadIsTheStatusAlone) {
  test::HeadlessApp app;
  emit_launch_status(app.handle(), "starting");
  ASSERT_EQ(app.events().events().size(), 1u);
  EXPECT_EQ(app.events().events()[0].name, "launch:status");
  EXPECT_EQ(app.events().events()[0].payload.dump(), R"({"status":"starting"})");
}

}  // namespace
}  // namespace vm::game
