/*
 * Appends events under one mutex and wakes the waiters, so a test can block until its worker
 * threads have sent what it expects; readers get copies, which stay valid after clear().
 */
#include "support/recording_event_sink.hpp"

#include <algorithm>

namespace vm::test {

void RecordingEventSink::emit(std::string_view event, const Json& payload) {
  {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), payload});
  }
  // Sent after the lock is released, so a woken waiter need not queue for it.
  cv_.notify_all();
}

std::vector<RecordedEvent> RecordingEventSink::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<Json> RecordingEventSink::payloads(std::string_view name) const {
  std::lock_guard lock(mu_);
  std::vector<Json> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e.payload);
  return out;
}

void RecordingEventSink::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

bool RecordingEventSink::wait_for(const Predicate& pred, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The predicate runs with mu_ held and must not call events() or payloads(), which lock it
  // again. It is checked before the first wait too, so events already recorded count.
  return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
}

bool RecordingEventSink::wait_for_count(std::string_view name, std::size_t count,
                                        std::chrono::milliseconds timeout) const {
  return wait_for(
      [&](const std::vector<RecordedEvent>& events) {
        return static_cast<std::size_t>(std::count_if(events.begin(), events.end(),
                                                      [&](const RecordedEvent& e) { return e.name == name; })) >=
               count;
      },
      timeout);
}

}  // namespace vm::test
