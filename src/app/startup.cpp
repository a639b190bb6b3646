#include "app/startup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

#include <fmt/format.h>

#include "app/command_registry.hpp"
#include "app/dispatcher.hpp"
#include "app/settings_commands.hpp"
#include "app/shell_configuration.hpp"
#include "app/window_icon.hpp"
#include "core/app_paths.hpp"
#include "core/build_config.hpp"
#include "core/encoding.hpp"
#include "core/random.hpp"
#include "core/runtime.hpp"
#include "core/sanitizer_hooks.hpp"
#include "game/game_session.hpp"
#include "overlay/overlay_hotkey.hpp"
#include "overlay/overlay_windows.hpp"
#include "platform/linux/gtk_shell.hpp"
#include "platform/linux/linux_process.hpp"
#include "platform/linux/linux_system.hpp"
#include "platform/linux/secret_service_store.hpp"
#include "platform/linux/unix_socket_ipc.hpp"
#include "platform/linux/x11_desktop.hpp"
#include "service/heartbeat.hpp"
#include "service/player_session.hpp"
#include "service/token_vault.hpp"
#include "social/presence.hpp"

namespace vm::app {
namespace {

void migrate_tokens_job(AppHandle& app) { (void)service::migrate_legacy_tokens(app); }
void heartbeat_job(AppHandle& app) { service::start_heartbeat(app); }
void overlay_hotkey_job(AppHandle& app) { overlay::setup_overlay_hotkey(app); }

// Connects the chat client's presence and sets the launcher activity on a
// detached thread of its own; nothing waits for it.
void presence_job(AppHandle&) {
  // Never destroyed: the detached presence thread may still use it while the
  // process ends.
  static auto* const ipc =
      platform::linux_ipc::make_unix_socket_ipc(platform::linux_ipc::user_runtime_dir().value_or("")).release();
  social::PresenceDeps deps;
  deps.ipc = ipc;
  deps.application_id = build::kDiscordAppId;
  deps.pid = static_cast<std::uint32_t>(::getpid());
  social::spawn_presence_thread([deps = std::move(deps)]() mutable { social::start_presence(std::move(deps)); });
}

// The start-up jobs, run in this order by the set-up hook (the overlay hotkey
// goes last: a failure prints "Hotkey init failed: {}" and start-up goes on).
constexpr StartupJob kStartupJobs[] = {
    show_main_window,
    migrate_tokens_job,
    heartbeat_job,
    presence_job,
    overlay_hotkey_job,
};

struct ContextThreadState {
  const ContextBuilder* builder = nullptr;
  std::optional<platform::ShellConfig> config;
  std::string failure;
};

void* context_thread_main(void* raw) {
  auto* state = static_cast<ContextThreadState*>(raw);
  // Nothing may escape a thread: a throw becomes the failure text.
  try {
    state->config = (*state->builder)();
  } catch (const std::exception& e) {
    state->failure = e.what();
    if (state->failure.empty()) state->failure = "unknown error";
  } catch (...) {
    state->failure = "unknown error";
  }
  return nullptr;
}

[[noreturn]] void end_process(int code) {
  // The heartbeat, presence and other background work live as long as the
  // process and are never joined.
  std::fflush(nullptr);
  // quick_exit skips the leak sanitizer's own check at exit.
  sanitizer::check_leaks_now();
  std::quick_exit(code);
}

}  // namespace

Result<std::string> make_invoke_key() {
  auto bytes = random_bytes(16);
  if (!bytes) return std::move(bytes).take_error();
  auto key = z85_encode(*bytes);
  if (!key) return fail_text("Z85 encoding of the invoke key failed");
  return std::move(*key);
}

ContextBuildOutcome build_context_on_large_stack(const ContextBuilder& builder) {
  ContextBuildOutcome outcome;
  ContextThreadState state;
  state.builder = &builder;

  pthread_attr_t attr;
  pthread_t thread;
  bool created = pthread_attr_init(&attr) == 0;
  if (created) {
    created = pthread_attr_setstacksize(&attr, kContextThreadStackBytes) == 0 &&
              pthread_create(&thread, &attr, context_thread_main, &state) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!created) {
    outcome.exit_code = kContextFailureExitCode;
    outcome.message = "unable to create thread with 8MiB stack";
    return outcome;
  }
  pthread_setname_np(thread, "build-context");
  pthread_join(thread, nullptr);

  if (!state.config) {
    outcome.exit_code = kContextFailureExitCode;
    outcome.message = fmt::format("generated context panicked during creation: {}", state.failure);
    return outcome;
  }
  outcome.config = std::move(state.config);
  return outcome;
}

bool automation_requested(int argc, char** argv) {
#ifdef VM_WEBKIT_AUTOMATION
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") return true;
  }
#else
  (void)argc;
  (void)argv;
#endif
  return false;
}

void show_main_window(AppHandle& app) {
  if (app.shell == nullptr || !app.shell->has_window(kMainWindowLabel)) return;
  (void)app.shell->show(kMainWindowLabel);
  (void)app.shell->focus(kMainWindowLabel);
}

std::span<const StartupJob> startup_jobs() { return kStartupJobs; }

void setup_app(AppHandle& app, std::span<const StartupJob> jobs) {
  for (StartupJob job : jobs) job(app);
}

int run(int argc, char** argv) {
  // A write to a closed socket or pipe must never end the launcher.
  std::signal(SIGPIPE, SIG_IGN);
  auto key = make_invoke_key();
  if (!key) {
    std::fprintf(stderr, "unable to make the invoke key: %s\n", key.error().c_str());
    end_process(1);
  }

  auto context = build_context_on_large_stack(build_shell_config);
  if (!context.config) {
    std::fprintf(stderr, "%s\n", context.message.c_str());
    end_process(context.exit_code);
  }
  platform::ShellConfig config = std::move(*context.config);
  config.allow_automation = automation_requested(argc, argv);

  // These live until the process ends: it ends from this frame without
  // unwinding it, so no task ever sees them destroyed.
  CommandTable commands;
  register_all_commands(commands);
  AppHandle app;
  Runtime runtime;

  auto shell = platform::linux_shell::GtkShell::create(std::move(config), std::move(*key), runtime);
  if (!shell) {
    std::fprintf(stderr, "error while running the application: the shell could not be created\n");
    end_process(1);
  }
  install_default_window_icon();

  auto system = platform::make_linux_system();
  auto credentials = platform::linux_secret::make_secret_service_store();
  auto processes = platform::linux_process::make_process_launcher();
  // Null without an X display: no foreground window, no global hotkey.
  auto foreground = platform::x11::open_foreground_windows();
  auto hotkeys = platform::x11::open_global_hotkeys();
  app.shell = shell.get();
  app.system = system.get();
  app.credentials = credentials.get();
  app.processes = processes.get();
  app.foreground = foreground.get();
  app.hotkeys = hotkeys.get();
  app.runtime = &runtime;
  app.events = shell.get();
  app.app_data_dir = [] { return default_app_data_dir(); };

  shell->set_invoke_handler([&commands, &app](platform::linux_shell::PageCall call) {
    return dispatch_command(commands, app,
                            CommandCall{std::move(call.command), std::move(call.args), std::move(call.window_label),
                                        std::move(call.reply)});
  });
  // The launcher's first screen depends on the stored settings and on whether
  // a player is stored: its page gets them with its channel script instead
  // of asking.
  shell->set_start_answers_handler([&app](const std::string& label) {
    Json answers = Json::object();
    if (label == kMainWindowLabel) {
      answers["load_settings"] = load_settings(app);
      answers[kStoredUserStartAnswer] = service::has_stored_user(app);
    }
    return answers;
  });
  // The overlay's page learns again whether it is shown once it has loaded.
  shell->set_page_loaded_handler([&app](const std::string& label) { overlay::on_overlay_page_loaded(app, label); });
  // The launcher's page learns that a game runs once it listens to the launch
  // status: loaded again after its web process ended, it knows nothing of it.
  shell->set_listening_handler([&app](const std::string& label, const std::string& event) {
    if (label == kMainWindowLabel && event == game::kLaunchStatusEvent) game::resend_running_status(app);
  });
  const int code = shell->run([&app] { setup_app(app); });
  end_process(code);
}

}  // namespace vm::app
