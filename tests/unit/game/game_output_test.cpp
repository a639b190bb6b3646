/*
 * Checks the way of game output from a pipe to events. GameOutputLines takes chunks of bytes
 * through feed, cuts them into lines and gives each, repaired to valid UTF-8, to a callback;
 * finish delivers a last line that has no end. Lines over a limit are cut into pieces, which
 * bounds the memory held. forward_game_output sends a pipe's content through the same line rules
 * and emits one game:log event per line.
 */
#include <gtest/gtest.h>

#include "fake_process.hpp"
#include "game/game_session.hpp"
#include "support/headless_app.hpp"

namespace vm::game {
namespace {

using Strings = std::vector<std::string>;

// U+FFFD, the replacement character, in UTF-8.
constexpr const char* kFffd = "\xef\xbf\xbd";

std::string replacements(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFffd;
  return out;
}

// Feeds all chunks to one splitter, so a case can put a chunk border anywhere. Each line is copied
// because the callback receives only a view.
Strings split(const Strings& chunks, bool finish = true, std::size_t max = kGameLogLineBytes) {
  Strings lines;
  GameOutputLines splitter([&](std::string_view line) { lines.emplace_back(line); }, max);
  for (const auto& c : chunks) splitter.feed(c);
  if (finish) splitter.finish();
  return lines;
}

TEST(GameOutputLines, CutsLinesAsTheGameWroteThem) {
  // Only a newline ends a line, and one carriage return directly before it is dropped: a\r\r\n
  // gives a\r. Chunk borders do not matter: b\r and \nc still meet as one line end, and a
  // character split between chunks comes out whole.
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
      {{"\xff\xfe\n", "ok\n", "\xc3\n", "\xc3\xa9\n"}, {std::string(kFffd) + kFffd, "ok", kFffd, "\xc3\xa9"}},
      {{"a\xed\xa0\x80" "b\xf0\x9f\n"}, {std::string("a") + kFffd + kFffd + kFffd + "b" + kFffd}},
      {{"\xe2\x82", "\xac\n"}, {"\xe2\x82\xac"}},
      {{""}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.lines) << ::testing::PrintToString(c.chunks);
}

TEST(GameOutputLines, LongLinesSpanManyReads) {
  // Longer than three read buffers, with the limit set to its exact length, so it must arrive in
  // one piece.
  std::string longline(3 * kGameOutputBufferBytes + 5, 'x');
  const std::size_t max = longline.size();
  EXPECT_EQ(split({longline.substr(0, 9000), longline.substr(9000) + "\nz"}, true, max), (Strings{longline, "z"}));
  EXPECT_EQ(split({"unfinished"}, false), Strings{});
}

TEST(GameOutputLines, ALongLineIsCutAtTheLengthNeverInsideACharacter) {
  // Pieces of at most 8 bytes.
  const std::string euro = "\xe2\x82\xac", face = "\xf0\x9f\x98\x80";
  // A character that would cross the limit moves whole to the next piece: 123456 and the
  // three-byte euro sign make 9, so the cut falls after 6. The limit counts bytes before repair:
  // 1234567 and FF fill a piece, although FF grows to three bytes.
  struct Case {
    Strings chunks;
    Strings lines;
  } cases[] = {
      {{"12345678\n"}, {"12345678"}},
      {{"123456789\n"}, {"12345678", "9"}},
      {{"1234567890123456\r\n"}, {"12345678", "90123456"}},
      {{"1234", "5678", "\r", "\n", "x\n"}, {"12345678", "x"}},
      {{"12345678\rab\n"}, {"12345678", "\rab"}},
      {{"123456" + euro + "z\n"}, {"123456", euro + "z"}},
      {{"12345" + face + "\n"}, {"12345", face}},
      {{"1234" + face + "\n"}, {"1234" + face}},
      {{"1234567\xff\xfe\n"}, {"1234567" + std::string(kFffd), kFffd}},
      // Lone continuation bytes: one replacement character each.
      {{std::string(9, '\x80') + "\n"}, {replacements(8), kFffd}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks, true, 8), c.lines) << ::testing::PrintToString(c.chunks);

  // Without any line end the reader holds one piece at most.
  std::vector<std::string> pieces;
  GameOutputLines endless([&](std::string_view line) { pieces.emplace_back(line); }, 8);
  for (int i = 0; i < 1000; ++i) endless.feed("abcdefghijklmnop");
  // 1000 calls of 16 bytes make 2000 pieces of 8; the last may be held back until finish, hence
  // 1999.
  EXPECT_GE(pieces.size(), 1999u);
  for (const auto& p : pieces) EXPECT_EQ(p.size(), 8u);
  endless.finish();
  std::size_t total = 0;
  for (const auto& p : pieces) total += p.size();
  EXPECT_EQ(total, 16000u);
}

TEST(ForwardGameOutput, EachLineIsOneGameLogEventOfItsStream) {
  test::HeadlessApp app;
  // Chunks and lines are cut differently: tw and o join to two, and last is sent when the pipe
  // ends.
  forward_game_output(app.handle(), "stderr",
                      std::make_unique<test::ScriptedPipe>(std::deque<std::string>{"one\r\ntw", "o\n\xff\n", "last"}));
  auto logs = app.events().payloads("game:log");
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_EQ(logs[0].dump(), R"({"stream":"stderr","line":"one"})");
  EXPECT_EQ(logs[1].dump(), R"({"stream":"stderr","line":"two"})");
  EXPECT_EQ(logs[2].dump(), std::string(R"({"stream":"stderr","line":")") + kFffd + R"("})");
  EXPECT_EQ(logs[3].dump(), R"({"stream":"stderr","line":"last"})");
}

TEST(ForwardGameOutput, AReadFailureJustEndsTheReader) {
  test::HeadlessApp app;
  forward_game_output(app.handle(), "stdout",
                      std::make_unique<test::ScriptedPipe>(std::deque<std::string>{"a\nb"}, true));
  auto logs = app.events().payloads("game:log");
  // The finished line a is sent, but after a failed read the unfinished b is not, unlike at a
  // normal end.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["line"], "a");
}

TEST(LaunchStatus, PayloadIsTheStatusAlone) {
  test::HeadlessApp app;
  emit_launch_status(app.handle(), "starting");
  ASSERT_EQ(app.events().events().size(), 1u);
  EXPECT_EQ(app.events().events()[0].name, "launch:status");
  // Comparing the whole dumped text also rules out further fields.
  EXPECT_EQ(app.events().events()[0].payload.dump(), R"({"status":"starting"})");
}

}  // namespace
}  // namespace vm::game
