#pragma once
// What waits for one window's page, in the order it was sent: events, handed
// over many to a script, and whole scripts, each evaluated alone. The shell
// keeps one evaluation of events per page in flight, so a page that falls
// behind gets larger batches instead of an ever longer queue of them; a
// script waits for nothing.
//
// An event named in the limits is one that may be dropped: no more than its
// limit of them wait, the oldest waiting one goes for a new one. Every other
// event and every script waits however long it takes.
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vm::platform::linux_shell {

// Event name -> how many of it may wait for one page.
using PendingEventLimits = std::map<std::string, std::size_t, std::less<>>;

class PageScriptQueue {
 public:
  explicit PageScriptQueue(const PendingEventLimits& limits) : limits_(limits) {}

  // `entry` is the event's emit_entry text; shared, as every window gets the same.
  void push_event(std::string_view event, std::shared_ptr<const std::string> entry);
  void push_script(std::string script);

  bool empty() const { return entries_.empty(); }
  // Whether a whole script waits (behind the events before it, if any).
  bool holds_script() const { return scripts_ > 0; }
  // Whether everything waiting is events that may be dropped: nothing is
  // late for being held back a while.
  bool only_limited() const { return limited_waiting_ == entries_.size(); }
  // Events dropped so far for their limit.
  std::size_t dropped() const { return dropped_; }

  struct Delivery {
    bool events = true;  // an emit_batch text; otherwise a script
    bool limited = false;  // it holds an event that may be dropped
    std::string text;
  };
  // What goes to the page next: the next whole script, or the events that
  // come next up to one that would pass `max_bytes` (at least one) as one batch.
  std::optional<Delivery> take(std::size_t max_bytes);

 private:
  struct Entry {
    std::shared_ptr<const std::string> text;
    bool is_event = true;
    std::deque<std::list<Entry>::iterator>* limited = nullptr;  // the waiting list of its limit
  };
  struct Limited {
    std::size_t limit = 0;
    std::deque<std::list<Entry>::iterator> waiting;  // oldest first
  };

  const PendingEventLimits& limits_;
  std::list<Entry> entries_;
  std::map<std::string, Limited, std::less<>> limited_;
  std::size_t dropped_ = 0;
  std::size_t scripts_ = 0;
  std::size_t limited_waiting_ = 0;  // entries of a limited event
};

}  // namespace vm::platform::linux_shell
