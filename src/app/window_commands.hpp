#pragma once
// The four inline commands: the version text, and close, minimise and toggle
// maximise of the calling window. The page normally uses the shell's own
// window operations; these are reachable by name.
#include "core/commands.hpp"

namespace vm::app {

void register_window_commands(CommandTable& table);

}  // namespace vm::app
