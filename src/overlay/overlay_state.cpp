/*
 * Holds the overlay's process-wide values in function-local statics, so each is built on first use
 * whatever the start-up order. The pid and the visible flag sit behind a mutex each and are read
 * as copies; the session counter and the indicator switch are atomics. follower_pass compares its
 * own session number with the counter and stops once the two differ.
 */
#include "overlay/overlay_state.hpp"

#include <atomic>
#include <mutex>

#include "core/settings_store.hpp"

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

struct IndicatorSwitch {
  std::once_flag loaded;
  std::atomic<bool> enabled{true};
};

IndicatorSwitch& indicator_switch() {
  static IndicatorSwitch slot;
  return slot;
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
  // Test and reset share one lock, so a newer game's pid cannot slip in between and be wiped. An
  // empty slot equals no pid and gives false.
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
  // With session 4 the counter goes from 4 to 5; if a newer game has already made it 5, the
  // exchange fails and 5 stands.
  std::uint64_t expected = session;
  return session_counter().compare_exchange_strong(expected, session + 1);
}

bool load_overlay_indicator_enabled(AppHandle& app) {
  auto store = open_settings_store(app);
  if (!store) return true;
  auto value = (*store)->get(kOverlayIndicatorEnabledKey);
  return value && value->is_boolean() ? value->get<bool>() : true;
}

bool overlay_indicator_enabled(AppHandle& app) {
  auto& slot = indicator_switch();
  std::call_once(slot.loaded, [&] { slot.enabled.store(load_overlay_indicator_enabled(app)); });
  return slot.enabled.load();
}

void store_overlay_indicator_enabled(bool enabled) {
  auto& slot = indicator_switch();
  // Uses up the one-time load, so a later first read cannot put the stored value over this one.
  std::call_once(slot.loaded, [&] { slot.enabled.store(enabled); });
  slot.enabled.store(enabled);
}

}  // namespace vm::overlay
