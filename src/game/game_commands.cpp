#include "game/game_commands.hpp"

#include "game/game_process.hpp"

namespace vm::game {

Result<Json> kill_game(CallContext&, const Args&) {
  VM_TRY(stop_game_process());
  return Json(nullptr);
}

void register_game_commands(CommandTable& table) {
  table.add(Command{"kill_game", Mode::Now, {}, kill_game});
}

}  // namespace vm::game
