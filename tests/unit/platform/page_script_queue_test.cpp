// What waits for a page: events many to a batch in order, scripts alone,
// and only the newest of a limited event while the page falls behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/linux/page_channel.hpp"
#include "platform/linux/page_script_queue.hpp"

namespace vm::platform::linux_shell {
namespace {

// Builds one event as the queue takes it: emit_entry's text behind a shared pointer. events_of
// reads the same form back as an array of name and payload.
std::shared_ptr<const std::string> call(std::string_view event, int n) {
  return std::make_shared<const std::string>(emit_entry(event, Json(n)));
}

// The events of one batch, as "name:n".
std::vector<std::string> events_of(const std::optional<PageScriptQueue::Delivery>& delivery) {
  std::vector<std::string> out;
  // An ASSERT cannot be used in a function that returns a value. The failure is recorded here, and
  // the next line keeps a missing delivery from being dereferenced.
  EXPECT_TRUE(delivery && delivery->events);
  if (!delivery) return out;
  for (const auto& entry : Json::parse(delivery->text)) {
    out.push_back(entry[0].get<std::string>() + ":" + entry[1].dump());
  }
  return out;
}

TEST(PageScriptQueue, EventsGoManyToABatchInOrderAndScriptsAlone) {
  const PendingEventLimits none;
  PageScriptQueue queue(none);
  EXPECT_FALSE(queue.take(1 << 20));
  queue.push_event("a", call("a", 1));
  queue.push_event("b", call("b", 2));
  // Waiting events alone are not urgent. A script makes the queue urgent wherever it stands in it.
  EXPECT_FALSE(queue.holds_urgent());
  queue.push_script("window.x = 1;");
  queue.push_event("a", call("a", 3));
  EXPECT_TRUE(queue.holds_urgent());

  // The limit of 1 MiB leaves ample room for a:3, but a batch ends at a script. Otherwise the
  // event would overtake the script pushed before it.
  EXPECT_THAT(events_of(queue.take(1 << 20)), ::testing::ElementsAre("a:1", "b:2"));
  EXPECT_TRUE(queue.holds_urgent());
  auto script = queue.take(1 << 20);
  ASSERT_TRUE(script);
  EXPECT_FALSE(script->events);
  EXPECT_EQ(script->text, "window.x = 1;");
  EXPECT_FALSE(queue.holds_urgent());
  EXPECT_THAT(events_of(queue.take(1 << 20)), ::testing::ElementsAre("a:3"));
  EXPECT_TRUE(queue.empty());
}

TEST(PageScriptQueue, ABatchHoldsEventsUpToItsSizeAndAtLeastOne) {
  const PendingEventLimits none;
  PageScriptQueue queue(none);
  const auto one = call("e", 1);
  for (int n = 0; n < 10; ++n) queue.push_event("e", call("e", n));
  std::vector<std::string> seen;
  int scripts = 0;
  // All ten events have the same length, so three fit exactly and the batches hold 3, 3, 3 and 1.
  // Brackets and commas do not count towards the limit, or only two would fit and there would be
  // five batches.
  while (auto batch = queue.take(3 * one->size())) {
    ++scripts;
    auto events = events_of(batch);
    EXPECT_LE(events.size(), 3u);
    seen.insert(seen.end(), events.begin(), events.end());
  }
  EXPECT_EQ(scripts, 4);
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen.front(), "e:0");
  EXPECT_EQ(seen.back(), "e:9");

  queue.push_event("e", one);
  // An event larger than the limit still goes, alone. If it did not, it would block the queue for
  // good.
  EXPECT_THAT(events_of(queue.take(1)), ::testing::ElementsAre("e:1"));
}

TEST(PageScriptQueue, OnlyTheNewestOfALimitedEventWait) {
  const PendingEventLimits limits{{"log", 3}, {"never", 0}};
  PageScriptQueue queue(limits);
  // log:4, log:5 and log:6 each push out the oldest log still waiting, which drops log:1 to log:3.
  // The other events have no limit and all stay.
  for (int n = 1; n <= 6; ++n) {
    queue.push_event("log", call("log", n));
    if (n % 2 == 0) queue.push_event("other", call("other", n));
  }
  // With a limit of 0 the event is dropped as it is pushed, which makes the fourth drop.
  queue.push_event("never", call("never", 1));
  EXPECT_EQ(queue.dropped(), 4u);
  // The survivors keep the order in which they were pushed, so other:2 now comes first.
  EXPECT_THAT(events_of(queue.take(1 << 20)),
              ::testing::ElementsAre("other:2", "log:4", "other:4", "log:5", "log:6", "other:6"));

  // What was taken no longer counts against the limit.
  for (int n = 7; n <= 9; ++n) queue.push_event("log", call("log", n));
  EXPECT_THAT(events_of(queue.take(1 << 20)), ::testing::ElementsAre("log:7", "log:8", "log:9"));
  EXPECT_EQ(queue.dropped(), 4u);
}

// The shell holds back only what may be dropped, so it must know when
// nothing else waits and which batches carried such events.
TEST(PageScriptQueue, TellsWhetherOnlyEventsThatMayBeDroppedWait) {
  const PendingEventLimits limits{{"log", 2}};
  PageScriptQueue queue(limits);
  EXPECT_TRUE(queue.empty());

  queue.push_event("log", call("log", 1));
  queue.push_event("log", call("log", 2));
  queue.push_event("log", call("log", 3));  // drops log:1
  EXPECT_TRUE(queue.only_limited());
  queue.push_event("other", call("other", 1));
  EXPECT_FALSE(queue.only_limited());
  auto batch = queue.take(1 << 20);
  EXPECT_THAT(events_of(batch), ::testing::ElementsAre("log:2", "log:3", "other:1"));
  // One droppable event is enough to mark a batch as limited, even with other:1 beside it.
  EXPECT_TRUE(batch->limited);
  EXPECT_TRUE(queue.empty());

  queue.push_event("other", call("other", 2));
  queue.push_event("log", call("log", 4));
  const auto other = call("other", 2);
  // The limit is exactly the length of other:2, so log:4 no longer fits and stays behind as the
  // only event waiting.
  batch = queue.take(other->size());  // the first event alone
  EXPECT_THAT(events_of(batch), ::testing::ElementsAre("other:2"));
  EXPECT_FALSE(batch->limited);
  EXPECT_TRUE(queue.only_limited());

  queue.push_script("window.x = 1;");
  EXPECT_FALSE(queue.only_limited());
  // The script behind log:4 ends this batch and comes out alone with the next take.
  EXPECT_THAT(events_of(queue.take(1 << 20)), ::testing::ElementsAre("log:4"));
  EXPECT_TRUE(queue.take(1 << 20)->text == "window.x = 1;");
  EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace vm::platform::linux_shell
