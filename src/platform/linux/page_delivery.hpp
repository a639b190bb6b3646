#pragma once
// Delivery to the windows' pages: what waits for each page (its outbox), in
// the order it was sent, and when it goes. The rules, in one place:
//
// - `emit` queues an event for every page with a listener for it; the sender
//   never waits. One hand-off to the main thread at a time brings whatever
//   came meanwhile to the pages.
// - Events go many to one evaluation (batch), one batch per page in flight:
//   a page that falls behind gets larger batches, not a longer queue.
// - A script never waits behind a batch in flight, so it and the events
//   before it go at once: a script is the window's own signal (shown,
//   hidden), and a key pressed after it must find the page told. The page
//   gets evaluations and input in the order they leave here.
// - A command's answer goes after every event queued for its page before it
//   was answered, and, like a script, without waiting for a batch in flight:
//   the page hears what the command's work sent before it hears it is done.
// - While only events that may be dropped (game lines) wait, the page rests
//   `kLimitedPause` after each batch that held them (see pump()).
// - An event no listener of the page hears is not sent; a new document
//   starts with none. A page whose web process ended, or whose document was
//   replaced, starts its delivery anew: what was in flight is never told done.
//
// The evaluation itself, the main thread and the clock are handed in, so the
// rules are tested without a web view.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "platform/linux/page_script_queue.hpp"

namespace vm::platform::linux_shell {

struct PageDeliveryHooks {
  // Runs `task` on the main thread soon; called from any thread.
  std::function<void(std::function<void()> task)> post;
  // Runs `task` on the main thread once `delay_us` have passed.
  std::function<void(std::int64_t delay_us, std::function<void()> task)> after;
  // Monotonic time in µs.
  std::function<std::int64_t()> now_us;
};

// Hands a delivery to the page (main thread); `done` is called on the main
// thread once the page has run it, or failed to. A script or batch whose
// `done` never comes holds the page's later batches until restart().
using PageEvaluator = std::function<void(const PageScriptQueue::Delivery& delivery, std::function<void()> done)>;

class PageDelivery : public std::enable_shared_from_this<PageDelivery> {
 public:
  // The largest batch of events handed to a page at once; what waits beyond
  // it follows once the page has taken this one. Small enough that the page's
  // work on one stays short, so a command's answer never waits long behind it.
  static constexpr std::size_t kEventBatchBytes = 256 << 10;
  // How long a page rests after a batch that held events that may be
  // dropped (game lines) before the next batch of nothing but them goes.
  // Taking a flood of them without rest, a page would be busy all the time,
  // its commands would wait, and its JavaScript heap would grow well ahead
  // of its collector; rested, it still gets the newest lines ten times a
  // second. Anything else that comes goes at once, with what waits before it.
  static constexpr std::int64_t kLimitedPauseUs = 100 * 1000;
  // The rest while the page's window is not the focused one: a page behind
  // the game, whose console nobody reads, costs the processor each batch,
  // and ten of them a second would be a game's share.
  static constexpr std::int64_t kLimitedPauseUnfocusedUs = 1000 * 1000;

  struct Page;
  using PageRef = std::shared_ptr<Page>;

  static std::shared_ptr<PageDelivery> create(PendingEventLimits limits, PageDeliveryHooks hooks);

  // Main thread. A page gets nothing until it is removed or stop() is called.
  PageRef add_page(PageEvaluator evaluate);
  // Main thread: nothing more reaches the page; answers that wait for it are
  // dropped (their `send` is destroyed, never called).
  void remove_page(const PageRef& page);
  // Any thread: nothing more goes to any page.
  void stop();

  // Any thread.
  void emit(std::string_view event, const Json& payload);
  // Main thread: queued after what waits, and sent at once with it.
  void push_script(const PageRef& page, std::string script);
  // Any thread: places a command's answer behind the events waiting for the
  // page; `send` is called on the main thread once they went. False when
  // nothing waits for the page (or it is gone): `send` is left to the caller,
  // who sends at once. Taken only when held, so the caller keeps no copy of
  // what the main thread may already have sent and let go.
  bool hold_answer(const PageRef& page, std::function<void()>&& send);

  // Listener counts, as the page's channel tells them (main thread).
  void count_listener(const PageRef& page, const std::string& event, bool added);
  // A document that starts loading has no listeners yet; it tells its own.
  void forget_listeners(const PageRef& page);
  std::size_t listeners(const PageRef& page, std::string_view event);

  // Main thread: the page's web process ended or its document was replaced:
  // what was in flight is never told taken; what waits goes on.
  void restart(const PageRef& page);

  // Main thread: starts what may go to the page now.
  void pump(const PageRef& page);

  // Main thread: whether the page's window has the focus. One that takes it
  // gets what waits at once: its page rested the longer, and a console
  // opened now must not lag.
  void set_focused(const PageRef& page, bool focused);

 private:
  PageDelivery(PendingEventLimits limits, PageDeliveryHooks hooks);
  void pump_all();
  void post_pump_locked();
  void evaluated(const PageRef& page, std::uint64_t generation, bool limited);

  const std::shared_ptr<const PendingEventLimits> limits_;
  const PageDeliveryHooks hooks_;

  std::mutex mu_;
  bool stopped_ = false;
  bool pump_posted_ = false;
  std::vector<PageRef> pages_;
};

// What waits for one page, and how many evaluations of it are in flight.
// Guarded by the delivery's mutex, except `evaluate` (main thread only).
struct PageDelivery::Page {
  explicit Page(std::shared_ptr<const PendingEventLimits> held, PageEvaluator evaluator)
      : limits(std::move(held)), queue(*limits), evaluate(std::move(evaluator)) {}
  std::shared_ptr<const PendingEventLimits> limits;
  PageScriptQueue queue;
  PageEvaluator evaluate;
  // The answers whose places wait in `queue`, in the same order.
  std::deque<std::function<void()>> answers;
  std::size_t in_flight = 0;
  bool closed = false;
  std::uint64_t generation = 0;  // a completion of an older one is stale
  // While only events that may be dropped wait, they go no sooner than this
  // (µs); a timer is set for then.
  std::int64_t limited_not_before = 0;
  bool limited_timer = false;
  bool focused = true;  // its window has the focus (the shell tells)
  // Event name -> how many of the page's listeners hear it.
  std::map<std::string, std::size_t, std::less<>> listeners;
};

}  // namespace vm::platform::linux_shell
