#pragma once
// The checks the launch makes before it starts anything: the stored player,
// the launch's own session refresh, leftovers of earlier launches in the
// instance folder, every pack file on disk (protected files hashed in full),
// and the authentication agent's jar.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "packs/pack_records.hpp"

namespace vm::game {

namespace fs = std::filesystem;

inline constexpr const char* kNotSignedInText = "Увійдіть в акаунт.";
inline constexpr const char* kEmailNotConfirmedText = "Підтвердіть email перед запуском гри.";
inline constexpr const char* kLaunchRefreshFailedText = "Failed to refresh token. Please re-login.";
inline constexpr const char* kLaunchRefreshLabel = "refresh launch session";
inline constexpr const char* kAgentJarMissingText = "authlib-injector.jar missing. Please run the download first.";
inline constexpr const char* kJavaExecutableMissingText = "Java не найдена. Запустите загрузку Java.";
inline constexpr std::string_view kAgentJarName = "authlib-injector.jar";
inline constexpr std::size_t kProtectedReadBlock = 65536;

// A stored "user" whose "email_verified" is JSON true. A settings store that
// cannot be opened skips both checks.
Status check_stored_player(AppHandle& app);

// A new token pair for the launch (shared with any refresh already under
// way); a failure changes nothing stored. An outage -- no base answered, or
// the service answered 429 or 5xx -- is a network error ("Network error:
// refresh launch session ..."), since signing in again would not mend it; a
// refusal or an answer that is no token pair is "Failed to refresh token.
// Please re-login.". The token vault's own failures keep their texts.
Status refresh_launch_session(AppHandle& app);

// Removes ".jvm_args" and the argument files left by earlier launches (names
// ".vnargs-*.tmp" directly in the folder). Every failure is ignored; nothing
// is followed through a link and no folder is removed.
void remove_launch_leftovers(const fs::path& instance_dir);

// Makes Java's temporary folder in the instance folder (kJavaTempFolder); a
// link there is replaced by a real folder, so what Java writes stays inside.
// "Failed to create Java's temporary folder: {}" with the system's error.
Status make_java_temp_folder(const fs::path& instance_dir);

// Every listed file exists (anything at its path counts); protected files
// (verify_always, or a managed path) have their size and lower-case SHA-256.
Status check_pack_files(const fs::path& instance_dir, const std::vector<packs::PackFile>& files);

// The main class is a class the pack ships: an entry "a/b/C.class" for
// "a.b.C" in one of the "library" and "client" jars the launcher puts on the
// class path, read from their central directories. A listed file that is no
// ZIP archive holds no class. Otherwise "Refused main class from the pack:
// {} (it is no class in the pack's listed libraries)".
Status check_main_class_shipped(const fs::path& instance_dir, const std::vector<packs::PackFile>& files,
                                std::string_view main_class);

// "authlib-injector.jar not found in pack files. Add it through admin panel."
Error authlib_not_listed_error();

// The first listed file whose path ends in "authlib-injector.jar" (it must
// exist in the instance folder), as its manifest path with "/" separators:
// relative to the instance folder, where Java runs.
Result<std::string> find_agent_jar(const fs::path& instance_dir, const std::vector<packs::PackFile>& files);

}  // namespace vm::game
