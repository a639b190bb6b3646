#pragma once
// The shell's own operations a page invokes by name ("plugin:window|close",
// "plugin:event|listen", "plugin:dialog|open", ...), checked against the
// permission table and the page's origin. Main thread only.
#include <functional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/linux/page_channel.hpp"
#include "platform/linux/shell_window.hpp"
#include "platform/shell_config.hpp"

namespace vm::platform::linux_shell {

using Reply = std::function<void(bool ok, Json value)>;

struct ShellOperationHooks {
  // Closes the window after the page's message was handled.
  std::function<void(const std::string& label)> close_later;
  // A listener of the window's page was added or removed; counted before the
  // answer, so an event sent from then on reaches the listener.
  std::function<void(ShellWindow& w, const std::string& event, bool added)> listener_changed;
  // Told after the answer of a listen.
  std::function<void(const std::string& label, const std::string& event)> listening;
};

void run_shell_operation(const std::vector<PermissionGrant>& permissions, ShellWindow& w,
                         const ChannelMessage& message, const Reply& answer, const ShellOperationHooks& hooks);

}  // namespace vm::platform::linux_shell
