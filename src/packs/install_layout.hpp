#pragma once
// Where the launcher keeps its files, and the tests a relative path from a
// manifest or an archive passes before it becomes a file path.
//
// The path rules are text rules that hold the same on every platform: "/" and
// "\" both separate components, and drive ("C:"), share ("\\server\share")
// and device ("\\?\", "\\.\") forms are recognised as such, so a manifest is
// judged the same wherever the launcher runs.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/result.hpp"

namespace vm::packs {

namespace fs = std::filesystem;

// Names inside an instance folder.
inline constexpr const char* kManifestHashFile = ".manifest_hash";
inline constexpr const char* kManifestCacheFile = ".manifest_cache.json";
inline constexpr const char* kAssetObjectsPrefix = "assets/objects/";
inline constexpr const char* kAssetShardsFolder = ".asset_shards";
inline constexpr const char* kLegacyJvmArgsFile = ".jvm_args";
// The launch's argument files are ".vnargs-{pid}-{nanos}.tmp".
inline constexpr std::string_view kArgfileNamePrefix = ".vnargs-";

// The install folder: the "install_dir" setting when it is a non-empty
// string, else the application-data folder, else "."; always made absolute
// against the current folder. Never fails.
fs::path resolve_install_dir(AppHandle& app);
// The folder an install folder text names, made absolute as above.
fs::path install_folder_of(std::string_view text);
// resolve_install_dir when check_install_folder passes it, else that refusal.
Result<fs::path> usable_install_dir(AppHandle& app);
// The install folder joined with "instances".
fs::path instances_dir(AppHandle& app);
// A pack id names one folder under instances: one plain component only,
// without the path-list separator of Java's class path.
Status check_pack_id(std::string_view pack_id);
// The usable install folder's "instances" joined with the pack id, after
// check_pack_id: nothing is written to or started from a folder the game
// cannot use.
Result<fs::path> instance_dir(AppHandle& app, std::string_view pack_id);

// Nothing when the path may be used; otherwise "Absolute manifest path
// blocked: {}" or "Unsafe manifest path blocked: {}" with the text unchanged.
// Refused besides absolute forms: a drive without a root, a leading root, an
// empty text, a trailing separator, a control character, empty, "." or ".." components, and
// the launcher's own files.
Status check_manifest_path(std::string_view path);
// The launcher's own files at the top of an instance folder (the records,
// their temporary names, the argument files): never a manifest path, so a
// manifest cannot overwrite or vouch for them.
bool is_launcher_file_name(std::string_view name);
// check_manifest_path, then the base joined with the path's components.
Result<fs::path> resolve_manifest_path(const fs::path& base, std::string_view path);
// The same folder, ".part" appended to the whole file name.
fs::path temp_download_path(const fs::path& target);
// The manifest text with every "\" turned into "/": two texts that name the
// same file compare equal in this form.
std::string normalized_manifest_path(std::string_view path);

// "mods/", "libraries/", "natives/" prefixes or a name ending in
// "authlib-injector.jar"; byte comparison. Every caller passes the
// normalised form, except the signed lines, which keep the text as written.
bool is_managed_pack_path(std::string_view path);
// At least 15 bytes and starting with "assets/objects/".
bool is_asset_object_path(std::string_view path);

// The three managed folder prefixes, in pruning order.
const std::vector<std::string>& managed_prefixes();

}  // namespace vm::packs
