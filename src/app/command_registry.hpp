#pragma once
// The program's command table: every feature module registers its own bodies.
#include "core/commands.hpp"

namespace vm::app {

void register_all_commands(CommandTable& table);

}  // namespace vm::app
