#pragma once
// The page commands of the social module: the dashboard, friends,
// notifications, cases and the server ping.
#include "core/commands.hpp"

namespace vm::social {

void register_social_commands(CommandTable& table);

}  // namespace vm::social
