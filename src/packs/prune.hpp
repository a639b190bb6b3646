#pragma once
// The managed folders of an instance ("mods/", "libraries/", "natives/")
// belong to the pack alone: files there that the manifest does not list are
// deleted, each deletion reported to the page as "sync:removed".
//
// No walk here follows a symbolic link: a link is listed like a file, never
// descended into, and an unlisted link is removed as the link itself, so
// nothing outside the instance folder is ever touched. A managed folder that
// is itself a link is removed (the link) and reported.
#include <filesystem>
#include <string>
#include <string_view>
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

// The symbolic links met at folder positions of `paths` ("/"-separated,
// relative to `base`), each as its relative text; nothing below a link is
// looked at. Read-only.
std::vector<std::string> find_linked_folders(const fs::path& base, const std::vector<std::string_view>& paths);
// Before anything is checked or written: every link at a folder of a listed
// path (and at ".asset_shards") is removed as the link itself and reported by
// "sync:removed"; the real folder is made by the download that needs it.
// Each entry removed is added to `removed` when given.
void remove_linked_folders(AppHandle& app, const fs::path& instance, const std::vector<PackFile>& files,
                           std::vector<fs::path>* removed = nullptr);

// Never fails its caller; a file that cannot be deleted gives one line
// "Failed to remove {}: {}" on standard error. Each entry removed is added
// to `removed` when given (the empty folders left behind are below them).
void prune_unlisted_files(AppHandle& app, const fs::path& instance, const std::vector<PackFile>& files,
                          std::vector<fs::path>* removed = nullptr);

}  // namespace vm::packs
