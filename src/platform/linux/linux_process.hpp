#pragma once
// Child processes on Linux: posix_spawn in a new session, output through
// close-on-exec pipes, and a pidfd opened at the start for waiting and
// killing, so a reused process id can never be hit.
#include <memory>

#include "platform/process.hpp"

namespace vm::platform::linux_process {

std::unique_ptr<ProcessLauncher> make_process_launcher();

}  // namespace vm::platform::linux_process
