/*
 * Registers four commands that run at once and declare no arguments. Three act on the window named
 * by the call's label, through the shell in the app handle; without a shell they do nothing and
 * still return null.
 */
#include "app/window_commands.hpp"

#include "core/version.hpp"
#include "platform/shell.hpp"

namespace vm::app {
namespace {

// Window failures are ignored: the page's call still resolves with null.
Result<Json> close_window(CallContext& c, const Args&) {
  if (c.app.shell) (void)c.app.shell->close(c.window_label);
  return Json(nullptr);
}

Result<Json> minimize_window(CallContext& c, const Args&) {
  if (c.app.shell) (void)c.app.shell->minimize(c.window_label);
  return Json(nullptr);
}

Result<Json> toggle_maximize(CallContext& c, const Args&) {
  // Returns before the query below, which would otherwise go through a null shell pointer.
  if (!c.app.shell) return Json(nullptr);
  auto maximized = c.app.shell->is_maximized(c.window_label);
  // When the question fails the window is maximised.
  if (maximized && *maximized) {
    (void)c.app.shell->unmaximize(c.window_label);
  } else {
    (void)c.app.shell->maximize(c.window_label);
  }
  return Json(nullptr);
}

}  // namespace

// Call once per table: CommandTable::add aborts on a name that is already registered.
void register_window_commands(CommandTable& table) {
  table.add({"get_app_version", Mode::Now, {},
             [](CallContext&, const Args&) -> Result<Json> { return Json(format_app_version()); }});
  table.add({"close_window", Mode::Now, {}, close_window});
  table.add({"minimize_window", Mode::Now, {}, minimize_window});
  table.add({"toggle_maximize", Mode::Now, {}, toggle_maximize});
}

}  // namespace vm::app
