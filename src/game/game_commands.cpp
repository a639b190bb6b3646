/*
 * Connects two page commands to the game module: the table entries name them and their argument
 * types, and the handlers pass the work to stop_game_process or start_game, answering null on
 * success.
 */
#include "game/game_commands.hpp"

#include "game/game_process.hpp"
#include "game/launch_flow.hpp"

namespace vm::game {

Result<Json> kill_game(CallContext&, const Args&) {
  VM_TRY(stop_game_process());
  return Json(nullptr);
}

Result<Json> launch_game(CallContext& ctx, const Args& args) {
  LaunchRequest request;
  request.pack_id = args.text("packId");
  request.ram_mb = args.u32("ramMb");
  request.optional_file_ids = args.opt_list("optionalFileIds").value_or(std::vector<std::string>{});
  VM_TRY(start_game(ctx.app, default_launch_deps(), request));
  return Json(nullptr);
}

void register_game_commands(CommandTable& table) {
  table.add(Command{"kill_game", Mode::Now, {}, kill_game});
  // These argument names must match the ones launch_game reads.
  table.add(Command{"launch_game",
                    Mode::Task,
                    {{"packId", ArgType::Text}, {"ramMb", ArgType::U32}, {"optionalFileIds", ArgType::OptTextList}},
                    launch_game});
}

}  // namespace vm::game
