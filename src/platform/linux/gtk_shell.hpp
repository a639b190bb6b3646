#pragma once
// The GTK 3 + WebKitGTK implementation of the shell. Only `app` includes it.
#include <functional>
#include <memory>
#include <string>

#include "core/commands.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "platform/shell.hpp"
#include "platform/shell_config.hpp"

namespace vm::platform::linux_shell {

// One page call, as the shell hands it to the invoke handler (after the
// invoke key and, for shell operations, the permission table were checked).
struct PageCall {
  std::string command;
  ArgPayload args;
  std::string window_label;
  // Takes exactly one answer: ok=true resolves with `value`, ok=false rejects
  // with `value` (a JSON string for the program's commands). May be called from
  // any thread.
  std::function<void(bool ok, Json value)> reply;
};

// Returns false when the command is not handled: the shell then rejects the
// call with "Command {} not found".
using InvokeHandler = std::function<bool(PageCall call)>;

class GtkShell : public Shell {
 public:
  // The invoke key is the per-run key placed in the channel script. Call on
  // the thread that will run the loop; null when no display can be opened.
  static std::unique_ptr<GtkShell> create(ShellConfig config, std::string invoke_key, Runtime& runtime);

  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  // The answers a window's page gets with its channel script, by command
  // name (an object), taken as the window is created: what its first screen
  // would otherwise ask for, so that screen is drawn without a round trip.
  virtual void set_start_answers_handler(std::function<Json(const std::string& label)> handler) = 0;
  // Creates the configured windows, calls `on_ready` on the main thread, then
  // runs the GTK main loop until quit(). Returns the loop's exit code.
  virtual int run(std::function<void()> on_ready) = 0;
};

}  // namespace vm::platform::linux_shell
