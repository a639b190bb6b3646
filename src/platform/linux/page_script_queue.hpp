#pragma once
// What waits for one window's page, in the order it was sent: events, handed
// over many to a script, whole scripts, each evaluated alone, and the places
// of command answers, which go once the events before them went. The shell
// keeps one evaluation of events per page in flight, so a page that falls
// behind gets larger batches instead of an ever longer queue of them; a
// script or an answer waits for nothing.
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
  // The place of a command's answer: taken as a delivery of its own once
  // everything before it was taken.
  void push_answer();

  bool empty() const { return entries_.empty(); }
  // Whether a whole script or an answer waits (behind the events before it,
  // if any).
  bool holds_urgent() const { return urgent_ > 0; }
  // Whether everything waiting is events that may be dropped: nothing is
  // late for being held back a while.
  bool only_limited() const { return limited_waiting_ == entries_.size(); }
  // Events dropped so far for their limit.
  std::size_t dropped() const { return dropped_; }

  struct Delivery {
    bool events = true;  // an emit_batch text; otherwise a script, or an answer
    bool limited = false;  // it holds an event that may be dropped
    std::string text;
    bool answer = false;  // the place of the next answer (no text)
  };
  // What goes to the page next: the next whole script or answer, or the
  // events that come next up to one that would pass `max_bytes` (at least
  // one) as one batch.
  std::optional<Delivery> take(std::size_t max_bytes);

 private:
  struct Entry {
    std::shared_ptr<const std::string> text;
    bool is_event = true;
    bool is_answer = false;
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
  std::size_t urgent_ = 0;  // scripts and answers
  std::size_t limited_waiting_ = 0;  // entries of a limited event
};

}  // namespace vm::platform::linux_shell
