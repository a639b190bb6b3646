/*
 * Hands out page loads one at a time: the front of `waiting_` is the load under way, and a call
 * that takes it off returns the next one through start_front(), or nothing when none waits. Each
 * start takes a new ticket and clears `started_`, so a wake-up for an earlier start no longer
 * matches.
 */
#include "platform/linux/page_load_queue.hpp"

#include <algorithm>

namespace vm::platform::linux_shell {

std::optional<PageLoadQueue::Load> PageLoadQueue::queue(const std::string& label, bool hand_over) {
  if (loading(label)) {
    waiting_.front().hand_over = hand_over;
    return start_front();
  }
  const bool queued =
      std::any_of(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.label == label; });
  if (queued) return std::nullopt;
  waiting_.push_back(Waiting{label, hand_over});
  if (waiting_.size() == 1) return start_front();
  return std::nullopt;
}

void PageLoadQueue::started(const std::string& label) {
  if (loading(label)) started_ = true;
}

std::optional<PageLoadQueue::Load> PageLoadQueue::finished(const std::string& label) {
  // After a restart of the same label, an end that arrives before the new start is seen leaves the
  // front in place.
  if (!loading(label) || !started_) return std::nullopt;
  waiting_.pop_front();
  return start_front();
}

std::optional<PageLoadQueue::Load> PageLoadQueue::removed(const std::string& label) {
  // Read before the erase, which may put another window in front. Removing a window further back
  // starts nothing.
  const bool was_loading = loading(label);
  std::erase_if(waiting_, [&](const Waiting& w) { return w.label == label; });
  return was_loading ? start_front() : std::nullopt;
}

std::optional<PageLoadQueue::Load> PageLoadQueue::timed_out(std::uint64_t ticket) {
  // If load 1 finished and load 2 is under way, the wake-up for ticket 1 finds `current_` at 2 and
  // does nothing.
  if (waiting_.empty() || ticket != current_) return std::nullopt;
  waiting_.pop_front();
  return start_front();
}

std::optional<PageLoadQueue::Load> PageLoadQueue::start_front() {
  if (waiting_.empty()) return std::nullopt;
  current_ = ++tickets_;
  started_ = false;
  return Load{waiting_.front().label, waiting_.front().hand_over, current_};
}

}  // namespace vm::platform::linux_shell
