#include "packs/prune.hpp"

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

std::string relative_text(const fs::path& file, const fs::path& instance) {
  fs::path rel = file.lexically_relative(instance);
  std::string text = to_valid_utf8((rel.empty() ? file : rel).generic_string());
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

}  // namespace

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

void prune_unlisted_files(AppHandle& app, const fs::path& instance, const std::vector<PackFile>& files) {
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
    fs::path folder = instance / prefix.substr(0, prefix.size() - 1);
    std::error_code ec;
    auto st = fs::symlink_status(folder, ec);
    // A managed folder that is itself a link is not walked: its files live elsewhere.
    if (ec || st.type() != fs::file_type::directory) continue;
    for (const auto& file : list_files_recursive(folder)) {
      std::string rel = relative_text(file, instance);
      if (path_set_contains(listed, rel)) continue;
      std::error_code rm;
      fs::remove(file, rm);
      if (rm) {
        std::fputs(fmt::format("Failed to remove {}: {}\n", rel, rm.message()).c_str(), stderr);
        continue;
      }
      emit_sync_removed(app, SyncRemoved{rel, kReasonNotInManifest});
    }
    remove_empty_dirs(folder);
  }
}

}  // namespace vm::packs
