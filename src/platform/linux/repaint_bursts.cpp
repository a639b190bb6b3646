#include "platform/linux/repaint_bursts.hpp"

namespace vm::platform::linux_shell {

bool RepaintBursts::settled() {
  const int draws = draws_;
  draws_ = 0;
  if (draws == 0) return false;
  if (chained_ == 0) return true;
  // The burst of a start: the page may have drawn over the fresh picture
  // once, but a start's own burst never earns a third.
  if (chained_ == 1 && draws > kDrawsOfAStart) return true;
  chained_ = 0;
  return false;
}

void RepaintBursts::started() {
  ++chained_;
  draws_ = 0;
}

}  // namespace vm::platform::linux_shell
