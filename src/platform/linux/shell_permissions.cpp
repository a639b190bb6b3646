/*
 * Splits a page's command into a group and an operation, and decides from the grants whether a
 * window may run it. The command has to be parsed first, as its permission text is built from the
 * two parts.
 */
#include "platform/linux/shell_permissions.hpp"

#include <fmt/format.h>

namespace vm::platform::linux_shell {

bool is_shell_operation_name(std::string_view command) {
  // substr stops at the end of a shorter command, which then compares unequal.
  return command.substr(0, kShellOperationPrefix.size()) == kShellOperationPrefix;
}

std::optional<ShellOperation> parse_shell_operation(std::string_view command) {
  if (!is_shell_operation_name(command)) return std::nullopt;
  std::string_view rest = command.substr(kShellOperationPrefix.size());
  std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  std::string_view group = rest.substr(0, bar), operation = rest.substr(bar + 1);
  // "plugin:a|b|c" splits at the first bar, leaving "b|c" as the operation, and is refused.
  if (group.empty() || operation.empty() || operation.find('|') != std::string_view::npos) return std::nullopt;
  return ShellOperation{std::string(group), std::string(operation)};
}

bool is_permitted(const std::vector<PermissionGrant>& grants, std::string_view window_label,
                  std::string_view permission) {
  bool granted = false;
  for (const auto& grant : grants) {
    if (grant.windows.find(std::string(window_label)) == grant.windows.end()) continue;
    if (grant.denied.find(std::string(permission)) != grant.denied.end()) return false;
    // Only noted, not returned: a later grant for the same window may still deny it.
    if (grant.allowed.find(std::string(permission)) != grant.allowed.end()) granted = true;
  }
  return granted;
}

std::string refusal_text(const ShellOperation& op, std::string_view window_label) {
  return fmt::format("{}.{} not allowed on window {}", op.group, op.operation, window_label);
}

}  // namespace vm::platform::linux_shell
