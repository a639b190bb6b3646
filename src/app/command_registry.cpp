#include "app/command_registry.hpp"

#include "app/settings_commands.hpp"
#include "app/window_commands.hpp"
#include "game/game_commands.hpp"
#include "game/java_commands.hpp"
#include "overlay/overlay_hotkey.hpp"
#include "overlay/overlay_toggle.hpp"
#include "packs/packs_commands.hpp"
#include "service/service_commands.hpp"
#include "social/social_commands.hpp"

namespace vm::app {
namespace {

using Registration = void (*)(CommandTable&);

// One registration function per module that owns page commands. A command
// whose module is not listed here is not in the table, so the page's call is
// refused with "Command {} not found".
constexpr Registration kModuleRegistrations[] = {
    register_window_commands,
    register_settings_commands,
    service::register_service_commands,
    packs::register_packs_commands,
    game::register_java_commands,
    game::register_game_commands,
    social::register_social_commands,
    overlay::register_overlay_commands,
    overlay::register_overlay_hotkey_commands,
};

}  // namespace

void register_all_commands(CommandTable& table) {
  for (Registration registration : kModuleRegistrations) registration(table);
}

}  // namespace vm::app
