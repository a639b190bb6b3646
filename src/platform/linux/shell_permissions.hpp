#pragma once
// The permission table of the shell's own operations. A page call named
// "plugin:<group>|<operation>" is the shell operation whose permission is
// "<group>:<operation>" ("plugin:window|minimize" -> "window:minimize",
// "plugin:event|listen" -> "event:listen", "plugin:dialog|open" -> "dialog:open").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell_config.hpp"

namespace vm::platform::linux_shell {

inline constexpr std::string_view kShellOperationPrefix = "plugin:";

struct ShellOperation {
  std::string group;      // "window"
  std::string operation;  // "minimize"
  std::string permission() const { return group + ":" + operation; }
};

bool is_shell_operation_name(std::string_view command);
// Null for a malformed name (no "|", an empty group or operation).
std::optional<ShellOperation> parse_shell_operation(std::string_view command);

// A denial for the window outranks a grant; a window listed in no grant gets nothing.
bool is_permitted(const std::vector<PermissionGrant>& grants, std::string_view window_label,
                  std::string_view permission);

// "window.minimize not allowed on window overlay"
std::string refusal_text(const ShellOperation& op, std::string_view window_label);

}  // namespace vm::platform::linux_shell
