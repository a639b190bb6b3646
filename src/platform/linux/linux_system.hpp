#pragma once
// The Linux implementation of the small operating-system services.
#include <memory>

#include "platform/system.hpp"

namespace vm::platform {

// Memory from sysinfo(2); addresses opened with the desktop's default handler
// (never through a shell); the executable from /proc/self/exe.
std::unique_ptr<System> make_linux_system();

}  // namespace vm::platform
