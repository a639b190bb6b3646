#pragma once
// The game module's page commands.
#include "core/commands.hpp"

namespace vm::game {

void register_game_commands(CommandTable& table);

// kill_game: stops the running game; answers null. The end itself (clean-up,
// "stopped") comes from the session watcher.
Result<Json> kill_game(CallContext& ctx, const Args& args);

// launch_game (packId, ramMb, optionalFileIds): the whole launch; answers
// null once the game has started, or the failing step's text.
Result<Json> launch_game(CallContext& ctx, const Args& args);

}  // namespace vm::game
