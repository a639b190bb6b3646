#include "app/dispatcher.hpp"

#include <exception>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/runtime.hpp"

namespace vm::app {
namespace {

// Extracts, runs and answers; the single place a handled call is replied to.
void run_call(const Command& command, AppHandle& app, CommandCall& call) {
  auto args = extract_args(command, call.args);
  if (!args) {
    call.reply(false, Json(args.error()));
    return;
  }
  CallContext context{app, call.window_label};
  Result<Json> answer = fail_text("");
  try {
    answer = command.body(context, *args);
  } catch (const std::exception& e) {
    // A throwing body is a fault of ours; the page still gets its one answer.
    answer = fail("command {} failed: {}", command.name, e.what());
  } catch (...) {
    answer = fail("command {} failed", command.name);
  }
  if (answer) {
    call.reply(true, std::move(*answer));
  } else {
    call.reply(false, Json(answer.error()));
  }
}

}  // namespace

bool dispatch_command(const CommandTable& table, AppHandle& app, CommandCall call) {
  const Command* command = table.find(call.command);
  if (command == nullptr) return false;

  if (command->mode == Mode::Now) {
    run_call(*command, app, call);
    return true;
  }

  // The task owns the call (arguments and reply); nothing waits for it. A
  // task command may wait on the network for as long as the service trickles
  // its answer, so each gets a thread of its own at once: however many wait,
  // the next command still starts, and the pool stays free for downloads,
  // timers and the heartbeat.
  auto owned = std::make_shared<CommandCall>(std::move(call));
  AppHandle* handle = &app;
  app.runtime->spawn_blocking([command, handle, owned] { run_call(*command, *handle, *owned); });
  return true;
}

}  // namespace vm::app
