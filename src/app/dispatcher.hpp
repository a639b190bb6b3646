#pragma once
// Routes one page call to its command: exact name match, argument extraction,
// then the body either at once on the calling (main) thread or as a task on
// the run-time. Each handled call is answered exactly once.
#include <functional>
#include <string>

#include "core/app_handle.hpp"
#include "core/commands.hpp"
#include "core/json.hpp"

namespace vm::app {

// ok=true resolves the page's call with the value, ok=false rejects it.
using ReplyFn = std::function<void(bool ok, Json value)>;

struct CommandCall {
  std::string command;
  ArgPayload args;
  std::string window_label;
  ReplyFn reply;
};

// false when no command has that name (the call is not answered: the shell
// rejects it with its "Command {} not found" text). `app.runtime` must be set
// for task commands. The table and the handle must outlive every task.
bool dispatch_command(const CommandTable& table, AppHandle& app, CommandCall call);

}  // namespace vm::app
