#include "packs/prune.hpp"

#include <sys/stat.h>

#include <cstdio>

#include <fmt/format.h>

#include "core/text.hpp"
#include "packs/install_layout.hpp"

namespace vm::packs {
namespace {

bool is_real_dir(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.symlink_status(ec).type() == fs::file_type::directory && !ec;
}

// A path below the instance as pruning compares it with the manifest.
std::string listed_form(const std::string& generic) {
  std::string text = to_valid_utf8(generic);
  for (auto& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

void collect_files(const fs::path& folder, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    if (is_real_dir(*it))
      collect_files(it->path(), out);
    else
      out.push_back(it->path());
  }
}

// Deletes a file or a link; reported by an event, or by one line on standard
// error (then false).
bool remove_reported(AppHandle& app, const fs::path& file, const std::string& rel, std::vector<fs::path>* removed) {
  std::error_code rm;
  fs::remove(file, rm);
  if (rm) {
    std::fputs(fmt::format("Failed to remove {}: {}\n", rel, rm.message()).c_str(), stderr);
    return false;
  }
  if (removed) removed->push_back(file);
  emit_sync_removed(app, SyncRemoved{rel, kReasonNotInManifest});
  return true;
}

}  // namespace

std::vector<std::string> find_linked_folders(const fs::path& base, const std::vector<std::string_view>& paths) {
  std::vector<std::string> links;
  std::unordered_set<std::string> seen;  // folders already looked at
  for (std::string_view path : paths) {
    std::size_t end = path.find('/');
    while (end != std::string_view::npos) {
      std::string folder(path.substr(0, end));
      if (!seen.insert(folder).second) {
        end = path.find('/', end + 1);
        continue;
      }
      struct stat st {};
      if (::lstat((base / folder).c_str(), &st) != 0) break;  // nothing deeper exists
      if (S_ISLNK(st.st_mode)) {
        links.push_back(folder);
        break;
      }
      if (!S_ISDIR(st.st_mode)) break;
      end = path.find('/', end + 1);
    }
  }
  return links;
}

void remove_linked_folders(AppHandle& app, const fs::path& instance, const std::vector<PackFile>& files,
                           std::vector<fs::path>* removed) {
  std::vector<std::string_view> paths;
  paths.reserve(files.size() + 1);
  for (const auto& f : files) paths.push_back(f.path);
  const std::string shards = std::string(kAssetShardsFolder) + "/-";
  paths.push_back(shards);
  for (const auto& link : find_linked_folders(instance, paths)) remove_reported(app, instance / link, link, removed);
}

void emit_sync_removed(AppHandle& app, const SyncRemoved& removed) {
  Json payload = Json::object();
  payload["path"] = removed.path;
  payload["reason"] = removed.reason;
  app.emit("sync:removed", payload);
}

std::vector<fs::path> list_files_recursive(const fs::path& folder) {
  std::vector<fs::path> out;
  collect_files(folder, out);
  return out;
}

void remove_empty_dirs(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> dirs;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (is_real_dir(*it)) dirs.push_back(it->path());
  }
  for (const auto& dir : dirs) {
    remove_empty_dirs(dir);
    std::error_code ignored;
    fs::remove(dir, ignored);  // refuses a folder that is not empty
  }
}

bool path_set_contains(const std::unordered_set<std::string>& set, const std::string& path) {
  return set.find(path) != set.end();
}

namespace {

// Prunes `dir` in one pass, in the order list_files_recursive gives: each
// unlisted file goes, and each folder below that is left empty. Whether
// `dir` may be empty now: a folder that keeps a file is not even tried, which
// on a tree of thousands of library folders is most of what pruning would
// otherwise spend.
// `rel` is the folder's path below the instance.
bool prune_folder(AppHandle& app, const fs::path& dir, const std::string& rel,
                  const std::unordered_set<std::string>& listed, std::vector<fs::path>* removed) {
  struct Entry {
    fs::path path;
    std::string rel;
    bool folder;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return true;  // not listed: its removal may still be tried, and refused
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(Entry{it->path(), rel + "/" + it->path().filename().generic_string(), is_real_dir(*it)});
  }
  bool empty = true;
  for (const auto& entry : entries) {
    if (entry.folder) {
      std::error_code ignored;
      if (!prune_folder(app, entry.path, entry.rel, listed, removed) || !fs::remove(entry.path, ignored)) empty = false;
      continue;
    }
    const std::string text = listed_form(entry.rel);
    if (path_set_contains(listed, text) || !remove_reported(app, entry.path, text, removed)) empty = false;
  }
  return empty;
}

}  // namespace

void prune_unlisted_files(AppHandle& app, const fs::path& instance, const std::vector<PackFile>& files,
                          std::vector<fs::path>* removed) {
  std::unordered_set<std::string> listed;
  for (const auto& f : files) {
    for (const auto& prefix : managed_prefixes()) {
      if (f.path.starts_with(prefix)) {
        listed.insert(f.path);
        break;
      }
    }
  }
  for (const auto& prefix : managed_prefixes()) {
    // Without the trailing "/": with it the status would follow a link.
    const std::string name = prefix.substr(0, prefix.size() - 1);
    fs::path folder = instance / name;
    std::error_code ec;
    auto st = fs::symlink_status(folder, ec);
    // A managed folder that is a link would bring files from elsewhere to the
    // game: the link goes (never what it points to).
    if (!ec && st.type() == fs::file_type::symlink) {
      remove_reported(app, folder, name, removed);
      continue;
    }
    if (ec || st.type() != fs::file_type::directory) continue;
    (void)prune_folder(app, folder, name, listed, removed);
  }
}

}  // namespace vm::packs
