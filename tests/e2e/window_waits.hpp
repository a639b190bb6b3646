#pragma once
// The real-app tests' wait on what the X server says, a timeout reported as
// a test failure (x11_windows.hpp itself stays free of the test framework:
// the benchmarks share it).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "e2e/x11_windows.hpp"

namespace vm::e2e {

// Polls `probe` (a window, or nothing) until `done` holds of what it answers;
// after `timeout` a failure naming `what` and the last sight. Answers the
// last sight.
template <typename Probe, typename Done>
std::optional<XWindowFacts> wait_for(const std::string& what, Probe&& probe, Done&& done,
                                     std::chrono::milliseconds timeout = kWindowTimeout) {
  std::optional<XWindowFacts> seen;
  const bool held = eventually(
      [&] {
        seen = probe();
        return done(seen);
      },
      timeout);
  if (!held) ADD_FAILURE() << "timed out waiting for " << what << "; last seen: " << describe(seen);
  return seen;
}

}  // namespace vm::e2e
