#pragma once
// Rules on settings values that more than the settings commands apply: the
// game memory rule (the launch applies it to its own memory argument too),
// the optional file id rule and the install folder rule (the launch and the
// sync apply it to the folder they use).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vm {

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

// What separates the entries of Java's path lists (class path, library
// path) on this platform.
inline constexpr std::string_view kPathListSeparator = ":";

// An install folder the game can be started from: Java reads its own
// runtime's library path and the class path as lists, so it cannot run from
// a folder whose path holds the list separator; and its arguments are text,
// so a path that is not UTF-8, or holds U+FFFD (the stand-in for bytes that
// were not text, which names another folder), cannot reach it. Nothing, or
// "Install folder refused: {} ({why})" naming the folder (invalid bytes
// shown as U+FFFD).
Status check_install_folder(const std::filesystem::path& folder);

}  // namespace vm
