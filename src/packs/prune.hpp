#pragma once
// The managed folders of an instance ("mods/", "libraries/", "natives/")
// belong to the pack alone: files there that the manifest does not list are
// deleted, each deletion reported to the page as "sync:removed".
//
// No walk here follows a symbolic link: a link is listed like a file, never
// descended into, and an unlisted link is removed as the link itself, so
// nothing outside the instance folder is ever touched.
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/app_handle.hpp"
#include "packs/pack_records.hpp"

namespace vm::packs {

namespace fs = std::filesystem;

inline constexpr const char* kReasonNotInManifest = "Файл отсутствует в манифесте";
inline constexpr const char* kReasonRemovedFromPack = "Файл удалён из сборки";

struct SyncRemoved {
  std::string path;  // relative to the instance folder, "/" separators
  std::string reason;
};

void emit_sync_removed(AppHandle& app, const SyncRemoved& removed);

// Every non-folder entry below `folder` at any depth (links included, never
// followed), in the order the system lists them; empty when unlistable.
std::vector<fs::path> list_files_recursive(const fs::path& folder);
// Removes the empty real folders below `folder`, deepest first; never `folder`.
void remove_empty_dirs(const fs::path& folder);
bool path_set_contains(const std::unordered_set<std::string>& set, const std::string& path);

// Never fails its caller; a file that cannot be deleted gives one line
// "Failed to remove {}: {}" on standard error.
void prune_unlisted_files(AppHandle& app, const fs::path& instance, const std::vector<PackFile>& files);

}  // namespace vm::packs
