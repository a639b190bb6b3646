/*
 * Keeps one record of the running game for the whole process. Setting it gives an id that the
 * later clearing must show, while stopping only uses the handle and leaves the record in place.
 */
#include "game/game_process.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>

namespace vm::game {
namespace {

struct RunningGame {
  std::uint32_t pid = 0;
  GameId id = 0;
  std::weak_ptr<platform::ChildProcess> process;
};

struct GameProcessSlot {
  std::mutex mu;
  std::optional<RunningGame> game;
  GameId last_id = 0;
};

GameProcessSlot& slot() {
  static GameProcessSlot s;
  return s;
}

}  // namespace

GameId set_game_process(std::uint32_t pid, std::weak_ptr<platform::ChildProcess> process) {
  auto& s = slot();
  std::lock_guard lock(s.mu);
  // Counts up from 1, so a game that ends after a newer one was set no longer matches and clears
  // nothing.
  GameId id = ++s.last_id;
  s.game = RunningGame{pid, id, std::move(process)};
  return id;
}

std::optional<std::uint32_t> game_process_pid() {
  auto& s = slot();
  std::lock_guard lock(s.mu);
  if (!s.game) return std::nullopt;
  return s.game->pid;
}

bool clear_game_process_if(GameId id) {
  auto& s = slot();
  std::lock_guard lock(s.mu);
  if (!s.game || s.game->id != id) return false;
  s.game.reset();
  return true;
}

Status stop_game_process() {
  std::weak_ptr<platform::ChildProcess> handle;
  {
    auto& s = slot();
    std::lock_guard lock(s.mu);
    if (!s.game) return fail_text("No game process running");
    // Copied out so that the mutex is free again before the kill.
    handle = s.game->process;
  }
  // Holds the process object alive until the kill has returned.
  std::shared_ptr<platform::ChildProcess> process = handle.lock();
  if (!process) return fail("Failed to open game process: {}", std::strerror(ESRCH));
  auto killed = process->kill();
  if (!killed) return fail("Failed to stop game process: {}", killed.error());
  return {};
}

}  // namespace vm::game
