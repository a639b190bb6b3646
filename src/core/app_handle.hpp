#pragma once
// The application handle: what every operation that opens the settings store,
// a credential entry, sends an event or touches a window takes. It only holds
// interfaces; `app` wires in the platform implementations, tests their own.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "core/events.hpp"
#include "core/result.hpp"

namespace vm::platform {
class Shell;
class CredentialStore;
class System;
class ProcessLauncher;
class ForegroundWindows;
class GlobalHotkeys;
}  // namespace vm::platform

namespace vm {

class Runtime;
class SettingsStore;

// The service's web API as the handle carries it: the service layer defines
// what it is and reads it back; core only holds it.
class ServiceApi {
 public:
  virtual ~ServiceApi() = default;
};

struct AppHandle {
  platform::Shell* shell = nullptr;               // windows, script evaluation (null in headless tests)
  platform::CredentialStore* credentials = nullptr;
  platform::System* system = nullptr;             // memory size, URL opening, executable path
  platform::ProcessLauncher* processes = nullptr; // starts the game's process
  platform::ForegroundWindows* foreground = nullptr;  // the window in front (null: none can be told)
  platform::GlobalHotkeys* hotkeys = nullptr;         // system-wide shortcuts (null: none can be taken)
  Runtime* runtime = nullptr;
  EventSink* events = nullptr;                    // page events (the shell, or a test sink)
  // The service's API bases, route state and HTTP client; null -> the build's
  // own. Tests point it at their loopback servers.
  ServiceApi* api = nullptr;
  // The application-data folder; an error when it cannot be determined.
  std::function<Result<std::filesystem::path>()> app_data_dir;

  // The one shared settings store, opened lazily by open_settings_store().
  struct SettingsSlot {
    std::mutex mu;
    std::shared_ptr<SettingsStore> store;
  };
  std::shared_ptr<SettingsSlot> settings_slot = std::make_shared<SettingsSlot>();

  void emit(std::string_view event, const Json& payload) const {
    if (events) events->emit(event, payload);
  }
};

}  // namespace vm
