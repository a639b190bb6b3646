#pragma once
// The page commands of the service area and its start-up jobs.
#include "core/commands.hpp"

namespace vm::service {

// auth_login, auth_logout, auth_get_stored_user (tasks); get_launcher_version,
// open_launcher_download, get_launcher_install_state (at once);
// check_for_update (task).
void register_service_commands(CommandTable& table);

}  // namespace vm::service
