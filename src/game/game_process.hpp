#pragma once
// GAME_PROCESS: the running game's process id, none while no game runs. The
// handle opened at the game's start is kept beside it (never exposed), so the
// game is stopped through that handle and never by an id that may have been
// reused. Held under one mutex, only for a single read or write.
#include <cstdint>
#include <memory>
#include <optional>

#include "core/result.hpp"
#include "platform/process.hpp"

namespace vm::game {

// Identifies one started game, so that its end clears only its own state.
using GameId = std::uint64_t;

// Makes `process` the running game (replacing any other); its id for
// clear_game_process_if. Only a weak reference is kept: the session watcher
// owns the process.
GameId set_game_process(std::uint32_t pid, std::weak_ptr<platform::ChildProcess> process);

std::optional<std::uint32_t> game_process_pid();

// Clears GAME_PROCESS only while it still names the game `id`; true when it did.
bool clear_game_process_if(GameId id);

// Stops the running game: "No game process running", "Failed to open game
// process: {}" (its handle is gone: the game has just ended) or "Failed to
// stop game process: {}". Changes no state: the session watcher sees the end.
Status stop_game_process();

}  // namespace vm::game
