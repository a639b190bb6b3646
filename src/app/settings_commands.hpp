#pragma once
// The page's settings commands over the shared settings store: game memory and
// install folder, the first-run mark, optional mods per pack, and two system
// facts the settings view proposes (default install folder, memory size).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "core/commands.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/settings_rules.hpp"

namespace vm::app {

// The memory and optional file id rules live in core (the launch applies them too).
using vm::filter_optional_file_ids;
using vm::normalize_ram_mb;
using vm::OPTIONAL_FILE_ID_MAX_LEN;
using vm::RAM_MB_MAX;
using vm::RAM_MB_MIN;
using vm::RAM_MB_STEP;

// Bodies (also used directly by tests).
Result<Json> save_settings(AppHandle& app, std::uint32_t ram_mb, const std::optional<std::string>& install_dir);
Json load_settings(AppHandle& app);
Result<Json> mark_settings_initialized(AppHandle& app);
Result<Json> load_optional_mods(AppHandle& app, const std::string& pack_id);
Result<Json> save_optional_mods(AppHandle& app, const std::string& pack_id, const std::vector<std::string>& file_ids);
std::string get_default_install_dir(AppHandle& app);
std::uint64_t get_system_memory_mb(AppHandle& app);

void register_settings_commands(CommandTable& table);

}  // namespace vm::app
