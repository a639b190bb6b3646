#pragma once
// The fixed description of the application handed to the shell: product data,
// the main window, the security policy, the permission table of the shell's
// own operations and the embedded page files. A constant of the build.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/shell_config.hpp"

namespace vm::app {

inline constexpr const char* kMainWindowLabel = "main";
// The start answer of the launcher window that says whether a player is
// stored (beside the load_settings answer).
inline constexpr const char* kStoredUserStartAnswer = "has_stored_user";
// The page's background colour (its theme's --background, hsl(214 24% 6%)),
// shown by the launcher window before the page has painted.
inline constexpr std::uint32_t kPageBackgroundRgb = 0x0c0f13;

// The page's security policy.
std::string content_security_policy();

platform::WindowConfig main_window_config();

std::vector<platform::PermissionGrant> page_permissions();

// The whole configuration (automation stays off; start-up decides it).
platform::ShellConfig build_shell_config();

}  // namespace vm::app
