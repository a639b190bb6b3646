#pragma once
// The fixed description of the application that the shell works from: product
// data, the windows it opens by itself, the security policy, the permission
// table of the shell's own operations, and the embedded page files.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"

namespace vm::platform {

struct EmbeddedAsset {
  std::string_view key;                     // "/index.html"
  std::span<const std::uint8_t> brotli;     // the file as a Brotli stream
};

// Looks a key up in the embedded table (perfect-hash index); null when absent.
using AssetLookup = std::function<const EmbeddedAsset*(std::string_view key)>;

// One grant: the shell operations ("window:minimize", "event:listen",
// "dialog:open", ...) allowed for the listed windows, minus the denied ones.
// A denial outranks a grant; windows not listed get nothing.
struct PermissionGrant {
  std::set<std::string> windows;
  std::set<std::string> allowed;
  std::set<std::string> denied;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;     // created hidden or shown as configured, when the loop starts
  std::string content_security_policy;   // sent with the entry document
  std::vector<PermissionGrant> permissions;
  AssetLookup assets;
  std::string entry_document = "/index.html";
  bool allow_automation = false;         // WebKit automation (test builds only)
  // Events of which only the newest so many may wait for a page that falls
  // behind (the oldest waiting one goes); every other event waits its turn.
  std::map<std::string, std::size_t, std::less<>> pending_event_limits;
};

}  // namespace vm::platform
