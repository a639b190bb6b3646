#pragma once
// An event sink that records every event, for tests that wait for events
// sent from worker threads.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/events.hpp"

namespace vm::test {

struct RecordedEvent {
  std::string name;
  Json payload;
};

class RecordingEventSink : public EventSink {
 public:
  using Predicate = std::function<bool(const std::vector<RecordedEvent>&)>;

  void emit(std::string_view event, const Json& payload) override;

  std::vector<RecordedEvent> events() const;
  // Payloads of the events named `name`, in order.
  std::vector<Json> payloads(std::string_view name) const;
  void clear();

  // Waits until `pred` holds for the recorded events; false on time-out.
  bool wait_for(const Predicate& pred, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Waits until at least `count` events named `name` were recorded.
  bool wait_for_count(std::string_view name, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
};

}  // namespace vm::test
