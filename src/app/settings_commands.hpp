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

namespace vm::app {

inline constexpr std::uint32_t RAM_MB_MIN = 1024;
inline constexpr std::uint32_t RAM_MB_MAX = 65536;
inline constexpr std::uint32_t RAM_MB_STEP = 512;
inline constexpr std::size_t OPTIONAL_FILE_ID_MAX_LEN = 128;  // bytes, after trimming

// Clamped to RAM_MB_MIN..RAM_MB_MAX and rounded to the nearest RAM_MB_STEP,
// an exact half going up, never above RAM_MB_MAX.
constexpr std::uint32_t normalize_ram_mb(std::uint32_t requested) {
  std::uint32_t x = requested < RAM_MB_MIN ? RAM_MB_MIN : (requested > RAM_MB_MAX ? RAM_MB_MAX : requested);
  x = (x + RAM_MB_STEP / 2) & ~(RAM_MB_STEP - 1);
  return x > RAM_MB_MAX ? RAM_MB_MAX : x;
}

// Trimmed ids of 1..OPTIONAL_FILE_ID_MAX_LEN bytes, in input order; duplicates stay.
std::vector<std::string> filter_optional_file_ids(const std::vector<std::string>& ids);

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
