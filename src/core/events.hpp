#pragma once
// Page events: a named event with a compact JSON payload, sent to every window.
// A failed send is ignored by every sender.
#include <string_view>

#include "core/json.hpp"

namespace vm {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace vm
