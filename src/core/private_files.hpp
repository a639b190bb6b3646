#pragma once
// What the launcher writes is its user's alone: files 0600 (0700 when they
// are programs), folders 0700. New files get the mode when they are created;
// the folders below go through create_private_folders.
#include <filesystem>
#include <system_error>

#include "core/app_handle.hpp"

namespace vm {

inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateProgramMode = 0700;
inline constexpr unsigned kPrivateFolderMode = 0700;

// Makes `dir` and its missing parents with kPrivateFolderMode. Existing
// folders keep their modes unless they lie at or below `own_root` (a folder
// of the launcher's own): those are set to kPrivateFolderMode, so folders made
// by an earlier version are mended by the next write. No mode is changed
// through a link: a folder reached through one keeps its mode, and so does
// everything below it. An empty `own_root` mends nothing.
std::error_code create_private_folders(const std::filesystem::path& dir, const std::filesystem::path& own_root = {});

// create_private_folders with the application-data folder as the own root: a
// folder the player chose outside it keeps its modes.
std::error_code create_app_folders(AppHandle& app, const std::filesystem::path& dir);

}  // namespace vm
