#pragma once
// Time seams: code that waits or reads the time takes these, so tests can
// drive it without real sleeps.
#include <chrono>
#include <cstdint>

namespace vm {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
  virtual std::int64_t unix_seconds() = 0;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

Clock& system_clock();
Sleeper& real_sleeper();

}  // namespace vm
