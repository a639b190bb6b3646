#include "app/shell_configuration.hpp"

#include <iterator>

#include <fmt/format.h>

#include "app/embedded_assets.hpp"
#include "core/build_config.hpp"
#include "core/version.hpp"
#include "game/game_session.hpp"

namespace vm::app {
namespace {

// The page reaches the backend only through the shell's message channel,
// which needs no network source. No plain-HTTP origin is named: one that
// resolves to loopback would let a page script talk to whatever listens there.
// The one exception is the site origin of a build against a service on this
// computer (the demo's, which serves the pictures); the build admits no other
// http: site origin, and a release has an https: one.
constexpr const char* kIpcSources = "ipc:";
constexpr const char* kSkinTextureOrigin = "https://textures.minecraft.net";

}  // namespace

std::string content_security_policy() {
  // Scripts: the page's own files and the inline scripts it was built with.
  std::string scripts = "'self'";
  for (std::string_view source : embedded_inline_script_sources()) fmt::format_to(std::back_inserter(scripts), " {}", source);
  // Release builds carry no development-server source.
  return fmt::format(
      "default-src 'self' {ipc}; "
      "script-src {scripts}; "
      "style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob: {site} {skins}; "
      "connect-src {ipc}; "
      "font-src 'self' data:",
      fmt::arg("ipc", kIpcSources), fmt::arg("scripts", scripts), fmt::arg("site", build::kSiteOrigin),
      fmt::arg("skins", kSkinTextureOrigin));
}

platform::WindowConfig main_window_config() {
  platform::WindowConfig w;
  w.label = kMainWindowLabel;
  w.title = "Vornmarch";  // the page draws its own title bar
  w.url = "index.html";
  w.width = 900;
  w.height = 600;
  w.min_width = 800;
  w.min_height = 520;
  w.center = true;
  w.visible = false;  // the set-up hook shows it
  w.decorations = false;
  w.resizable = true;
  w.transparent = false;
  w.always_on_top = false;
  w.focusable = true;
  w.focused = true;
  w.skip_taskbar = false;
  w.shadow = true;
  w.background_rgb = kPageBackgroundRgb;
  return w;
}

std::vector<platform::PermissionGrant> page_permissions() {
  platform::PermissionGrant main;
  main.windows = {kMainWindowLabel};
  main.allowed = {
      "window:minimize",    "window:maximize",      "window:unmaximize", "window:toggle_maximize",
      "window:close",       "window:start_dragging", "window:is_visible", "window:is_maximized",
      "window:is_focused",  "event:listen",          "event:unlisten",    "event:emit",
      "dialog:open",
  };
  // The page must not open the developer tools.
  main.denied = {"webview:internal_toggle_devtools"};
  return {main};
}

platform::ShellConfig build_shell_config() {
  platform::ShellConfig config;
  config.product_name = build::kProductName;
  config.version = format_app_version();
  config.identifier = build::kIdentifier;
  config.windows = {main_window_config()};
  config.content_security_policy = content_security_policy();
  config.permissions = page_permissions();
  config.assets = [](std::string_view key) { return find_embedded_asset(key); };
  config.entry_document = "/index.html";
  // A page that falls behind the game's output gets its newest lines.
  config.pending_event_limits = {{game::kGameLogEvent, game::kGameLogPendingLines}};
  return config;
}

}  // namespace vm::app
