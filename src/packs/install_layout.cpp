#include "packs/install_layout.hpp"

#include <algorithm>

#include "core/settings_rules.hpp"
#include "core/settings_store.hpp"
#include "core/text.hpp"

namespace vm::packs {
namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }
// U+0000 to U+001F and U+007F. A line feed in a path could merge two signed
// lines into one listed file, and no real pack names a file with any of them.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// Splits at every separator; empty components are kept (a//b gives "a", "", "b").
std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_sep(path[i])) {
      out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Absolute in the Windows sense: a drive with a root (C:\x, C:/x), a share
// (\\server\share), a verbatim (\\?\...) or device (\\.\...) path.
bool is_absolute_form(std::string_view p) {
  if (p.size() >= 3 && is_ascii_letter(p[0]) && p[1] == ':' && is_sep(p[2])) return true;
  if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
    std::string_view rest = p.substr(2);
    if (rest.size() >= 2 && (rest[0] == '?' || rest[0] == '.') && is_sep(rest[1])) return true;
    std::size_t server_end = 0;
    while (server_end < rest.size() && !is_sep(rest[server_end])) ++server_end;
    if (server_end == 0 || server_end >= rest.size()) return false;
    std::string_view after = rest.substr(server_end + 1);
    std::size_t share_end = 0;
    while (share_end < after.size() && !is_sep(after[share_end])) ++share_end;
    return share_end > 0;
  }
  return false;
}

}  // namespace

namespace {

// Made absolute once, here: a relative folder would name another place after
// the game's start changes into its instance folder.
fs::path absolute_folder(const fs::path& dir) {
  std::error_code ec;
  fs::path out = fs::absolute(dir, ec);
  if (ec) return dir;
  out = out.lexically_normal();
  if (out.filename().empty() && out.has_relative_path()) out = out.parent_path();
  return out;
}

}  // namespace

fs::path resolve_install_dir(AppHandle& app) {
  if (auto store = open_settings_store(app); store.ok()) {
    if (auto value = (*store)->get("install_dir"); value && value->is_string()) {
      const auto& text = value->get_ref<const std::string&>();
      if (!text.empty()) return install_folder_of(text);
    }
  }
  if (app.app_data_dir) {
    if (auto dir = app.app_data_dir(); dir.ok()) return absolute_folder(*dir);
  }
  return absolute_folder(fs::path("."));
}

fs::path install_folder_of(std::string_view text) { return absolute_folder(fs::path(std::string(text))); }

Result<fs::path> usable_install_dir(AppHandle& app) {
  fs::path folder = resolve_install_dir(app);
  VM_TRY(check_install_folder(folder));
  return folder;
}

fs::path instances_dir(AppHandle& app) { return resolve_install_dir(app) / "instances"; }

Status check_pack_id(std::string_view pack_id) {
  bool plain = !pack_id.empty() && pack_id != "." && pack_id != ".." &&
               pack_id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
               !(pack_id.size() >= 2 && is_ascii_letter(pack_id[0]) && pack_id[1] == ':') &&
               // Java reads the instance folder's paths as lists: "x:.." would
               // put the folder beside the instance on the class path.
               pack_id.find(kPathListSeparator) == std::string_view::npos;
  if (!plain) return fail("Invalid pack id: {}", pack_id);
  return {};
}

Result<fs::path> instance_dir(AppHandle& app, std::string_view pack_id) {
  VM_TRY(check_pack_id(pack_id));
  auto folder = usable_install_dir(app);
  if (!folder) return std::move(folder).take_error();
  return *folder / "instances" / fs::path(std::string(pack_id));
}

Status check_manifest_path(std::string_view path) {
  if (is_absolute_form(path)) return fail("Absolute manifest path blocked: {}", path);
  auto unsafe = [&] { return fail("Unsafe manifest path blocked: {}", path); };
  if (path.empty() || std::any_of(path.begin(), path.end(), is_control)) return unsafe();
  // A drive without a root (C:, C:file) is relative to that drive's own folder.
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return unsafe();
  // Empty components also catch a leading root and a trailing separator.
  auto parts = split_components(path);
  for (auto part : parts) {
    if (part.empty() || part == "." || part == "..") return unsafe();
  }
  if (parts.size() == 1 && is_launcher_file_name(parts[0])) return unsafe();
  return {};
}

bool is_launcher_file_name(std::string_view name) {
  for (std::string_view own : {kManifestHashFile, kManifestCacheFile}) {
    if (name == own) return true;
    if (name.size() == own.size() + 4 && name.starts_with(own) && name.ends_with(".tmp")) return true;
  }
  if (name == kLegacyJvmArgsFile) return true;
  return name.size() >= kArgfileNamePrefix.size() + 4 && name.starts_with(kArgfileNamePrefix) && name.ends_with(".tmp");
}

Result<fs::path> resolve_manifest_path(const fs::path& base, std::string_view path) {
  VM_TRY(check_manifest_path(path));
  // The components joined in one text: appending them one by one would parse
  // the whole path again for each.
  std::string out = base.native();
  for (auto part : split_components(path)) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  return fs::path(std::move(out));
}

fs::path temp_download_path(const fs::path& target) {
  fs::path out = target;
  out.replace_filename(target.filename().string() + ".part");
  return out;
}

std::string normalized_manifest_path(std::string_view path) {
  std::string out(path);
  for (auto& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

bool is_managed_pack_path(std::string_view path) {
  for (const auto& prefix : managed_prefixes()) {
    if (path.starts_with(prefix)) return true;
  }
  return path.ends_with("authlib-injector.jar");
}

bool is_asset_object_path(std::string_view path) { return path.starts_with(kAssetObjectsPrefix); }

const std::vector<std::string>& managed_prefixes() {
  static const std::vector<std::string> prefixes{"mods/", "libraries/", "natives/"};
  return prefixes;
}

}  // namespace vm::packs
