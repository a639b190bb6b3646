/*
 * Backs the two time interfaces with the standard library, each through one shared object handed
 * out by reference.
 */
#include "core/clock.hpp"

#include <thread>

namespace vm {
namespace {

class SystemClock final : public Clock {
 public:
  // Monotonic, so fit for measuring intervals; unix_seconds follows the wall clock, which can be
  // set back.
  std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::now(); }
  std::int64_t unix_seconds() override {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

class RealSleeper final : public Sleeper {
 public:
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

Sleeper& real_sleeper() {
  static RealSleeper sleeper;
  return sleeper;
}

}  // namespace vm
