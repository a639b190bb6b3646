// Delivery to the pages without a web view: what goes when, with the main
// thread, the clock and the page's evaluations played by the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/linux/page_delivery.hpp"

namespace vm::platform::linux_shell {
namespace {

using ::testing::ElementsAre;

// The main thread and the page, played step by step.
struct Stage {
  std::vector<std::function<void()>> posted;
  std::vector<std::pair<std::int64_t, std::function<void()>>> timers;
  std::int64_t now = 1'000'000;
  std::vector<std::string> page;  // what the page heard, in order
  std::vector<std::function<void()>> running;  // evaluations not yet done

  std::shared_ptr<PageDelivery> delivery;
  PageDelivery::PageRef window;

  explicit Stage(PendingEventLimits limits = {}) {
    PageDeliveryHooks hooks;
    hooks.post = [this](std::function<void()> task) { posted.push_back(std::move(task)); };
    hooks.after = [this](std::int64_t delay, std::function<void()> task) {
      timers.emplace_back(now + delay, std::move(task));
    };
    hooks.now_us = [this] { return now; };
    delivery = PageDelivery::create(std::move(limits), hooks);
    window = delivery->add_page([this](const PageScriptQueue::Delivery& d, std::function<void()> done) {
      if (d.events) {
        for (const auto& entry : Json::parse(d.text)) page.push_back(entry[0].get<std::string>() + ":" + entry[1].dump());
      } else {
        page.push_back("script " + d.text);
      }
      running.push_back(std::move(done));
    });
    delivery->count_listener(window, "e", true);
    delivery->count_listener(window, "line", true);
  }

  void run_posted() {
    while (!posted.empty()) {
      auto tasks = std::move(posted);
      posted.clear();
      for (auto& t : tasks) t();
    }
  }
  // The page finishes its oldest evaluation.
  void finish_one() {
    ASSERT_FALSE(running.empty());
    auto done = std::move(running.front());
    running.erase(running.begin());
    done();
  }
  void pass(std::int64_t us) {
    now += us;
    auto due = std::move(timers);
    timers.clear();
    for (auto& [at, task] : due) {
      if (at <= now) task();
      else timers.emplace_back(at, std::move(task));
    }
  }
  std::function<void()> answer_named(std::string name) {
    return [this, name] { page.push_back("answer " + name); };
  }
};

TEST(PageDelivery, EventsGoOneBatchAtATimeAndOnlyToListeners) {
  Stage s;
  s.delivery->emit("e", Json(1));
  s.delivery->emit("unheard", Json(2));
  s.run_posted();
  s.delivery->emit("e", Json(3));
  s.delivery->emit("e", Json(4));
  s.run_posted();
  EXPECT_THAT(s.page, ElementsAre("e:1")) << "one batch in flight";
  s.finish_one();
  EXPECT_THAT(s.page, ElementsAre("e:1", "e:3", "e:4"));
  s.delivery->count_listener(s.window, "e", false);
  s.delivery->emit("e", Json(5));
  s.run_posted();
  s.finish_one();
  EXPECT_EQ(s.page.size(), 3u);
}

// A command's answer comes after every event its work sent before it
// answered, also while a batch is in flight; it does not wait for that one.
TEST(PageDelivery, AnAnswerComesAfterTheEventsSentBeforeIt) {
  Stage s;
  s.delivery->emit("e", Json(1));
  s.run_posted();  // in flight
  s.delivery->emit("e", Json(2));
  s.delivery->emit("e", Json(3));
  EXPECT_TRUE(s.delivery->hold_answer(s.window, s.answer_named("a")));
  s.delivery->emit("e", Json(4));
  EXPECT_THAT(s.page, ElementsAre("e:1")) << "nothing goes from inside the answering call";
  s.run_posted();
  EXPECT_THAT(s.page, ElementsAre("e:1", "e:2", "e:3", "answer a"));
  s.finish_one();
  s.finish_one();
  EXPECT_THAT(s.page, ElementsAre("e:1", "e:2", "e:3", "answer a", "e:4"));

  // With nothing waiting, the caller answers at once: the answer stays its
  // own. One that is held is the delivery's alone, no copy left behind.
  s.finish_one();
  std::function<void()> kept = s.answer_named("b");
  EXPECT_FALSE(s.delivery->hold_answer(s.window, std::move(kept)));
  ASSERT_TRUE(kept) << "an answer not held was taken from the caller";
  s.delivery->emit("e", Json(5));
  EXPECT_TRUE(s.delivery->hold_answer(s.window, std::move(kept)));
  EXPECT_FALSE(kept) << "the caller keeps a copy of a held answer";
}

TEST(PageDelivery, AScriptGoesAtOnceWithTheEventsBeforeIt) {
  Stage s;
  s.delivery->emit("e", Json(1));
  s.run_posted();
  s.delivery->emit("e", Json(2));
  s.delivery->push_script(s.window, "shown()");
  EXPECT_THAT(s.page, ElementsAre("e:1", "e:2", "script shown()"));
}

TEST(PageDelivery, DroppableEventsRestAfterABatchWhileOnlyTheyWait) {
  Stage s({{"line", 3}});
  s.delivery->emit("line", Json(1));
  s.run_posted();
  s.finish_one();
  for (int n = 2; n <= 6; ++n) s.delivery->emit("line", Json(n));
  s.run_posted();
  EXPECT_THAT(s.page, ElementsAre("line:1")) << "the page rests";
  s.pass(PageDelivery::kLimitedPauseUs / 2);
  EXPECT_EQ(s.page.size(), 1u);
  s.pass(PageDelivery::kLimitedPauseUs);
  EXPECT_THAT(s.page, ElementsAre("line:1", "line:4", "line:5", "line:6")) << "only the newest three waited";
  s.finish_one();
  // Anything else goes at once, and the lines before it with it.
  s.delivery->emit("line", Json(7));
  s.delivery->emit("e", Json(8));
  s.run_posted();
  EXPECT_THAT(s.page, ElementsAre("line:1", "line:4", "line:5", "line:6", "line:7", "e:8"));
}

// Behind the game nobody reads the lines: a page whose window is not focused
// rests longer, and gets what waits at once when its window takes the focus.
TEST(PageDelivery, AnUnfocusedPageRestsLongerAndTheFocusEndsTheRest) {
  Stage s({{"line", 3}});
  s.delivery->set_focused(s.window, false);
  s.delivery->emit("line", Json(1));
  s.run_posted();
  s.finish_one();
  s.delivery->emit("line", Json(2));
  s.run_posted();
  s.pass(PageDelivery::kLimitedPauseUs * 2);
  EXPECT_THAT(s.page, ElementsAre("line:1")) << "still resting";
  s.pass(PageDelivery::kLimitedPauseUnfocusedUs);
  EXPECT_THAT(s.page, ElementsAre("line:1", "line:2"));
  s.finish_one();
  s.delivery->emit("line", Json(3));
  s.run_posted();
  EXPECT_EQ(s.page.size(), 2u);
  s.delivery->set_focused(s.window, true);
  EXPECT_THAT(s.page, ElementsAre("line:1", "line:2", "line:3")) << "the focus ends the rest";
}

TEST(PageDelivery, ARestartForgetsWhatWasInFlightAndAGonePageGetsNothing) {
  Stage s;
  s.delivery->emit("e", Json(1));
  s.run_posted();
  s.delivery->emit("e", Json(2));
  s.run_posted();
  auto stale = std::move(s.running.front());
  s.running.clear();
  s.delivery->restart(s.window);
  EXPECT_THAT(s.page, ElementsAre("e:1", "e:2"));
  s.delivery->emit("e", Json(3));
  s.run_posted();
  stale();  // the old document's completion frees nothing
  EXPECT_THAT(s.page, ElementsAre("e:1", "e:2"));
  s.finish_one();
  EXPECT_THAT(s.page, ElementsAre("e:1", "e:2", "e:3"));

  bool dropped_answer_ran = false;
  s.finish_one();
  s.delivery->emit("e", Json(4));
  s.run_posted();
  s.delivery->emit("e", Json(5));
  EXPECT_TRUE(s.delivery->hold_answer(s.window, [&] { dropped_answer_ran = true; }));
  s.delivery->remove_page(s.window);
  s.run_posted();
  s.finish_one();
  s.delivery->push_script(s.window, "late()");
  EXPECT_FALSE(dropped_answer_ran);
  EXPECT_EQ(s.page.back(), "e:4");
  EXPECT_FALSE(s.delivery->hold_answer(s.window, [] {}));
}

TEST(PageDelivery, ANewDocumentHearsOnlyTheListenersItTellsAgain) {
  Stage s;
  EXPECT_EQ(s.delivery->listeners(s.window, "e"), 1u);
  s.delivery->count_listener(s.window, "e", true);
  s.delivery->count_listener(s.window, "e", false);
  EXPECT_EQ(s.delivery->listeners(s.window, "e"), 1u);
  s.delivery->forget_listeners(s.window);
  s.delivery->emit("e", Json(1));
  s.run_posted();
  EXPECT_TRUE(s.page.empty());
}

}  // namespace
}  // namespace vm::platform::linux_shell
