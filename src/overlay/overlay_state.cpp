#include "overlay/overlay_state.hpp"

#include <atomic>
#include <mutex>

namespace vm::overlay {
namespace {

struct GamePidSlot {
  std::mutex mu;
  std::optional<std::uint32_t> pid;
};

struct VisibleSlot {
  std::mutex mu;
  bool visible = false;
};

GamePidSlot& game_pid_slot() {
  static GamePidSlot slot;
  return slot;
}

VisibleSlot& visible_slot() {
  static VisibleSlot slot;
  return slot;
}

std::atomic<std::uint64_t>& session_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

}  // namespace

std::optional<std::uint32_t> overlay_game_pid() {
  auto& slot = game_pid_slot();
  std::lock_guard lock(slot.mu);
  return slot.pid;
}

void set_overlay_game_pid(std::optional<std::uint32_t> pid) {
  auto& slot = game_pid_slot();
  std::lock_guard lock(slot.mu);
  slot.pid = pid;
}

bool clear_overlay_game_pid_if(std::uint32_t pid) {
  auto& slot = game_pid_slot();
  std::lock_guard lock(slot.mu);
  if (slot.pid != pid) return false;
  slot.pid.reset();
  return true;
}

bool overlay_visible() {
  auto& slot = visible_slot();
  std::lock_guard lock(slot.mu);
  return slot.visible;
}

void set_overlay_visible(bool visible) {
  auto& slot = visible_slot();
  std::lock_guard lock(slot.mu);
  slot.visible = visible;
}

std::uint64_t overlay_session() { return session_counter().load(); }

std::uint64_t begin_overlay_session() { return session_counter().fetch_add(1) + 1; }

bool end_overlay_session(std::uint64_t session) {
  std::uint64_t expected = session;
  return session_counter().compare_exchange_strong(expected, session + 1);
}

}  // namespace vm::overlay
