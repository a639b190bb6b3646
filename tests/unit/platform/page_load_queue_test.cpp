// Windows load their pages one after another, and none waits for ever.
#include <gtest/gtest.h>

#include "platform/linux/page_load_queue.hpp"

namespace vm::platform::linux_shell {
namespace {

std::string label_of(const std::optional<PageLoadQueue::Load>& load) { return load ? load->label : "-"; }

TEST(PageLoadQueue, OneLoadsAtATimeInTurn) {
  PageLoadQueue q;
  auto first = q.queue("main", true);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->hand_over);
  EXPECT_EQ(label_of(q.queue("overlay", false)), "-");
  EXPECT_EQ(label_of(q.queue("overlay", false)), "-") << "a waiting window keeps its place";
  EXPECT_EQ(label_of(q.queue("badge", false)), "-");
  EXPECT_EQ(label_of(q.finished("overlay")), "-") << "only the loading window's end counts";
  q.started("main");
  EXPECT_EQ(label_of(q.finished("main")), "overlay");
  EXPECT_EQ(label_of(q.removed("badge")), "-");
  q.started("overlay");
  EXPECT_EQ(label_of(q.finished("overlay")), "-");
  EXPECT_EQ(label_of(q.queue("main", false)), "main") << "an empty queue loads at once";
}

TEST(PageLoadQueue, AWindowClosedWhileLoadingHoldsUpNoOther) {
  PageLoadQueue q;
  q.queue("main", true);
  q.queue("overlay", false);
  EXPECT_EQ(label_of(q.removed("main")), "overlay");
}

// A load that never finishes: the next goes on once its time is up; a wake
// for a load that did finish, or was replaced, changes nothing.
TEST(PageLoadQueue, ALoadThatNeverFinishesHoldsUpTheNextOnlyForItsTime) {
  PageLoadQueue q;
  auto hanging = q.queue("main", true);
  q.queue("overlay", false);
  q.started("main");
  auto next = q.timed_out(hanging->ticket);
  EXPECT_EQ(label_of(next), "overlay");
  EXPECT_EQ(label_of(q.timed_out(hanging->ticket)), "-");
  q.started("overlay");
  EXPECT_EQ(label_of(q.finished("overlay")), "-");
  EXPECT_EQ(label_of(q.timed_out(next->ticket)), "-");
}

// The loading window's web process ends: its page loads anew. The end the
// interrupted load reports late must not start the next window's load
// beside that reload; the reload's own end does.
TEST(PageLoadQueue, ALateEndOfAnInterruptedLoadStartsNothing) {
  PageLoadQueue q;
  auto first = q.queue("main", true);
  q.queue("overlay", false);
  q.started("main");
  auto again = q.queue("main", false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->label, "main");
  EXPECT_FALSE(again->hand_over);
  EXPECT_EQ(label_of(q.finished("main")), "-") << "the interrupted load's end";
  EXPECT_EQ(label_of(q.timed_out(first->ticket)), "-") << "the interrupted load's wake";
  q.started("main");
  EXPECT_EQ(label_of(q.finished("main")), "overlay");
}

}  // namespace
}  // namespace vm::platform::linux_shell
