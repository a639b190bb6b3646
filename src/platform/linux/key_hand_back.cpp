/*
 * Remembers the latest presses given to the page, so that the same press arriving again is known
 * as returned.
 */
#include "platform/linux/key_hand_back.hpp"

#include <algorithm>

namespace vm::platform::linux_shell {

void PagePresses::seen_by_view(const GdkEventKey& event) {
  const Mark mark = mark_of(event);
  if (auto seen = std::find(presses_.begin(), presses_.end(), mark); seen != presses_.end()) {
    presses_.erase(seen);
    return;
  }
  presses_.push_back(mark);
  // Presses the page uses do not come back, so the oldest marks go beyond 16.
  if (presses_.size() > kKept) presses_.pop_front();
}

bool PagePresses::held_by_page(const GdkEventKey& event) const {
  return std::find(presses_.begin(), presses_.end(), mark_of(event)) != presses_.end();
}

}  // namespace vm::platform::linux_shell
