#pragma once
// The settings store: one JSON object in "settings.json" in the
// application-data folder, one shared in-memory copy per process.
//
// Saves are atomic (temporary file in the same folder, fsync, rename). A file
// that exists but cannot be read or parsed is moved aside to
// "settings.json.corrupt-<unix seconds>" (one line on standard error) before a
// new one is written; where it cannot be moved, saves are refused. The file is
// the user's alone (0600, its folder 0700), and temporary files of saves cut
// short by a kill are removed at load. `transact` rolls a change back in
// memory when its save fails, so a later save never writes what the player
// was told failed -- except for a change whose partner in the credential
// store has already been made: memory never goes back to a state that
// contradicts the credential store, so such a change stays and is written by
// the next successful save.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vm {

// What a failed save does to the change it was meant to write.
enum class OnSaveFailure {
  RollBack,  // the change is undone in memory
  Keep,      // the change stays (its credential-store partner is already made)
};

class SettingsStore : public std::enable_shared_from_this<SettingsStore> {
 public:
  // Loads `file` (missing, unreadable or unparsable -> empty store).
  static std::shared_ptr<SettingsStore> load(std::filesystem::path file, Runtime* runtime = nullptr);

  std::optional<Json> get(std::string_view key) const;
  // set/remove change memory and schedule an automatic save 100 ms later.
  void set(const std::string& key, Json value);
  bool remove(std::string_view key);
  // Writes the whole store; the error is the writer's text.
  Status save();
  // Applies `change` to the object and saves; when the save fails, restores
  // the previous object or keeps the change, as `on_failure` says. The error
  // is the save's text.
  Status transact(const std::function<void(Json& object)>& change,
                  OnSaveFailure on_failure = OnSaveFailure::RollBack);

  const std::filesystem::path& file() const { return file_; }

 private:
  SettingsStore(std::filesystem::path file, Runtime* runtime);
  Status save_locked();
  Status write_file_locked();
  void schedule_autosave_locked();

  std::filesystem::path file_;
  Runtime* runtime_;
  mutable std::mutex mu_;
  Json data_ = Json::object();
  std::uint64_t autosave_timer_ = 0;
  // Set (to what is wrong with it) when a file that could not be read or
  // parsed could not be moved aside at load; the next save retries the move
  // and never overwrites it.
  std::optional<std::string> file_in_place_;
};

// The shared store of this application; the error is the folder lookup's text.
Result<std::shared_ptr<SettingsStore>> open_settings_store(AppHandle& app);

}  // namespace vm
