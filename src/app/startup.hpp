#pragma once
// Program start: the per-run invoke key, the shell configuration built on its
// own 8 MiB thread, the shell with the command dispatcher, and the set-up hook
// with its fixed list of start-up jobs.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "platform/shell_config.hpp"

namespace vm::app {

inline constexpr std::size_t kContextThreadStackBytes = 8388608;  // 8 MiB
inline constexpr int kContextFailureExitCode = 101;

// 16 random bytes in Z85: 20 characters, new for every run, never stored.
Result<std::string> make_invoke_key();

using ContextBuilder = std::function<platform::ShellConfig()>;

struct ContextBuildOutcome {
  std::optional<platform::ShellConfig> config;  // set when the build succeeded
  int exit_code = 0;                            // the process's exit code otherwise
  std::string message;                          // the one line for standard error otherwise
};

// Runs `builder` on a new thread with an 8 MiB stack and waits for it. A throw
// inside it, or a thread that cannot be created, ends in exit code 101.
ContextBuildOutcome build_context_on_large_stack(const ContextBuilder& builder);

// True when the command line asks for WebKit automation and this build allows it.
bool automation_requested(int argc, char** argv);

// One job of the set-up hook; it reports its own failures and never stops start-up.
using StartupJob = void (*)(AppHandle&);

// Shows, then focuses "main"; failures of either are ignored.
void show_main_window(AppHandle& app);

// The set-up hook's jobs, in their fixed order.
std::span<const StartupJob> startup_jobs();

// The set-up hook: runs each job in order on the main thread.
void setup_app(AppHandle& app, std::span<const StartupJob> jobs = startup_jobs());

// The program: does not return while the shell's loop runs; ends the process
// with the loop's exit code (background tasks and threads are not joined).
int run(int argc, char** argv);

}  // namespace vm::app
