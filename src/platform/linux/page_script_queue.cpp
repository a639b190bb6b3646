/*
 * Keeps everything that waits in one list in the order sent, and beside it, for each event name
 * with a limit, a deque of iterators into that list. The oldest event of a name can so be dropped
 * from the middle without a search, as list iterators survive other insertions and erasures.
 * take() removes from the front and must keep those deques and the counters in step.
 */
#include "platform/linux/page_script_queue.hpp"

#include <vector>

#include "platform/linux/page_channel.hpp"

namespace vm::platform::linux_shell {

void PageScriptQueue::push_event(std::string_view event, std::shared_ptr<const std::string> entry) {
  auto limit = limits_.find(event);
  if (limit == limits_.end()) {
    entries_.push_back(Entry{std::move(entry), true, false, nullptr});
    return;
  }
  auto [it, made] = limited_.try_emplace(std::string(event));
  Limited& limited = it->second;
  if (made) limited.limit = limit->second;
  // A limit of zero drops every such event before it is queued.
  if (limited.limit == 0) {
    ++dropped_;
    return;
  }
  // With a limit of 2 and A, B waiting, C erases A wherever it stands in the list; B and C remain.
  if (limited.waiting.size() >= limited.limit) {
    entries_.erase(limited.waiting.front());
    limited.waiting.pop_front();
    --limited_waiting_;
    ++dropped_;
  }
  // The pointer to the waiting list stays valid because map nodes do not move.
  entries_.push_back(Entry{std::move(entry), true, false, &limited.waiting});
  ++limited_waiting_;
  limited.waiting.push_back(std::prev(entries_.end()));
}

void PageScriptQueue::push_script(std::string script) {
  entries_.push_back(Entry{std::make_shared<const std::string>(std::move(script)), false, false, nullptr});
  ++urgent_;
}

void PageScriptQueue::push_answer() {
  entries_.push_back(Entry{nullptr, false, true, nullptr});
  ++urgent_;
}

std::optional<PageScriptQueue::Delivery> PageScriptQueue::take(std::size_t max_bytes) {
  if (entries_.empty()) return std::nullopt;
  bool limited = false;
  auto forget = [&](const Entry& entry) {
    // Taken entries are always the oldest, so the front of their waiting list.
    if (!entry.limited) return;
    entry.limited->pop_front();
    --limited_waiting_;
    limited = true;
  };
  if (!entries_.front().is_event) {
    Delivery single{false, false, {}, entries_.front().is_answer};
    if (!single.answer) single.text = *entries_.front().text;
    entries_.pop_front();
    --urgent_;
    return single;
  }
  std::vector<std::shared_ptr<const std::string>> taken;
  std::size_t bytes = 0;
  while (!entries_.empty() && entries_.front().is_event) {
    const Entry& next = entries_.front();
    // With `max_bytes` 100 and entries of 60, 30 and 20 bytes, the first two go (90) and the third
    // waits. An entry of 500 goes alone, since `taken` is still empty.
    if (!taken.empty() && bytes + next.text->size() > max_bytes) break;
    bytes += next.text->size();
    taken.push_back(next.text);
    // Must come before the pop, which destroys the entry `next` refers to.
    forget(next);
    entries_.pop_front();
  }
  // These views point into strings that `taken` keeps alive until the batch text is built.
  std::vector<std::string_view> batch;
  batch.reserve(taken.size());
  for (const auto& entry : taken) batch.emplace_back(*entry);
  return Delivery{true, limited, emit_batch(batch)};
}

}  // namespace vm::platform::linux_shell
