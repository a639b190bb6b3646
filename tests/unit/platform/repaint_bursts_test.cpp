// When the picture of a view whose repaints accumulate is made afresh: after
// what the page drew, and never again and again for the starts' own draws.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/repaint_bursts.hpp"

namespace vm::platform::linux_shell {
namespace {

// Feeds bursts of draws, each followed by its settling, and starts whenever
// asked; answers the starts each burst led to ("S" or "-").
std::string starts_after(RepaintBursts& bursts, const std::vector<int>& draws_per_burst) {
  std::string starts;
  for (int draws : draws_per_burst) {
    for (int i = 0; i < draws; ++i) bursts.drew();
    const bool start = bursts.settled();
    if (start) bursts.started();
    starts += start ? 'S' : '-';
  }
  return starts;
}

struct Case {
  const char* what;
  // The first burst is the page's; each after a start is that start's answer,
  // each after a rest a change of the page's.
  std::vector<int> bursts;
  const char* starts;
};

TEST(RepaintBursts, StartsAfterThePageAndStopsOnceStill) {
  const std::vector<Case> cases{
      {"a start drawing little is its own", {5, 2}, "S-"},
      {"one more start when the page drew meanwhile", {5, 6, 2}, "SS-"},
      {"starts drawing more than a start's own each time come to rest", {5, 3, 3}, "SS-"},
      {"the burst of a second start is never followed by another", {1, 40, 40}, "SS-"},
      {"a change after the view came to rest starts again", {4, 2, 7, 1}, "S-S-"},
      {"after a long chain ended, a change starts again", {4, 9, 9, 3, 2}, "SS-S-"},
  };
  for (const auto& c : cases) {
    RepaintBursts bursts;
    EXPECT_EQ(starts_after(bursts, c.bursts), c.starts) << c.what;
  }
}

TEST(RepaintBursts, AMapStartAnswersForTheBurstThatFollows) {
  RepaintBursts bursts;
  bursts.started();
  EXPECT_EQ(starts_after(bursts, {2, 1}), "-S");
  RepaintBursts busy;
  busy.started();
  EXPECT_EQ(starts_after(busy, {8, 8}), "S-") << "the page drew while shown again: one more start, then rest";
}

TEST(RepaintBursts, DrawsBeforeAStartAreNotItsOwn) {
  RepaintBursts bursts;
  for (int i = 0; i < 9; ++i) bursts.drew();
  bursts.started();
  bursts.drew();
  EXPECT_FALSE(bursts.settled()) << "only the draw after the start counts for its burst";
}

TEST(RepaintBursts, ASettlingWithoutDrawsKeepsWaitingForTheStartsBurst) {
  RepaintBursts bursts;
  bursts.started();
  EXPECT_FALSE(bursts.settled());
  for (int i = 0; i < 2; ++i) bursts.drew();
  EXPECT_FALSE(bursts.settled()) << "the late burst is still the start's own";
  bursts.drew();
  EXPECT_TRUE(bursts.settled());
}

}  // namespace
}  // namespace vm::platform::linux_shell
