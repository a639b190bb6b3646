#pragma once
// The settings store: one JSON object in "settings.json" in the
// application-data folder, one shared in-memory copy per process.
//
// Saves are atomic (temporary file in the same folder, fsync, rename). A file
// that exists but cannot be parsed is moved aside to
// "settings.json.corrupt-<unix seconds>" (one line on standard error) before a
// new one is written. `transact` rolls a change back in memory when its save
// fails, so a later save never writes what the player was told failed.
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
  // Applies `change` to the object, saves, and restores the previous object
  // when the save fails. The error is the save's text.
  Status transact(const std::function<void(Json& object)>& change);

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
  // Set when an unparsable file could not be moved aside at load; the next
  // save retries the move and never overwrites it.
  bool corrupt_file_in_place_ = false;
};

// The shared store of this application; the error is the folder lookup's text.
Result<std::shared_ptr<SettingsStore>> open_settings_store(AppHandle& app);

}  // namespace vm
