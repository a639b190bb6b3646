#pragma once
// The game's Java command line: the agent argument pointed at the service,
// the launch properties, the extra metadata property for Java 8 and older,
// the manifest's argument lists with their placeholders filled, the class
// path and the main class, in their fixed order.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "core/settings_rules.hpp"
#include "packs/pack_records.hpp"

namespace vm::game {

namespace fs = std::filesystem;

inline constexpr std::string_view kClasspathSeparator = kPathListSeparator;
inline constexpr std::string_view kDefaultPlayerName = "Player";
inline constexpr std::string_view kDefaultPlayerUuid = "00000000-0000-0000-0000-000000000000";

// A manifest argument list: JSON holding one array of strings (white space
// around it allowed). Anything else gives the empty list, silently.
std::vector<std::string> parse_manifest_arg_list(std::string_view text);

struct Placeholder {
  std::string name;  // written "{name}" in the text
  std::string value;
};

// For each pair in order, every "{name}" in the current text is replaced
// (left to right, not overlapping); later pairs see what earlier ones wrote.
std::string substitute_placeholders(std::string text, const std::vector<Placeholder>& pairs);

// The base with every "/api/v1" made "/api/v1/yggdrasil".
std::string agent_url(std::string_view api_base);
// "-javaagent:{jar}={url}"
std::string agent_argument(std::string_view agent_jar_path, std::string_view url);

// A path as text: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& path);

// A "library" or "client" file (exact, case-sensitive): one on the class path.
bool on_classpath(const packs::PackFile& file);

// Java's temporary folder, in the instance folder: what Java and the game
// write to "java.io.tmpdir" (the flight recorder's repository among them)
// stays in the instance.
inline constexpr std::string_view kJavaTempFolder = ".tmp";

// The "library" and "client" files (exact, case-sensitive), in manifest
// order, each as the instance folder joined with its path. Every path passes
// the manifest path check first; the first refused one is the error.
Result<std::vector<std::string>> collect_classpath(const std::vector<packs::PackFile>& files,
                                                   const fs::path& instance_dir);
std::string join_classpath(const std::vector<std::string>& entries);

struct PlayerIdentity {
  std::string name;
  std::string uuid;
};
// The stored player's "username" and "uuid" when each is a JSON string, else
// the defaults; never fails.
PlayerIdentity player_name_and_uuid(AppHandle& app);

// What the command line is made of, gathered by the launch.
struct CommandLineInputs {
  fs::path instance_dir;
  std::uint32_t memory_mb = 0;    // after the memory rule
  std::string agent_jar_path;     // as text
  std::string active_api_base;    // the active route's base when the line is made
  std::string pack_id;
  PlayerIdentity player;
  std::string game_token;         // the game's access token
  std::string launch_proof;
  std::string launcher_version;
  std::string classpath;          // joined
};

// The placeholder of the game token ("{access_token}").
inline constexpr std::string_view kGameTokenPlaceholder = "access_token";

// The eleven placeholders, in the order they are applied.
std::vector<Placeholder> placeholder_values(const CommandLineInputs& in, const std::string& agent_arg);

// The command line's values, with both manifest lists read and filled.
struct CommandLineValues {
  std::string agent_argument;
  std::string launch_proof;
  std::string pack_id;
  std::string launcher_version;
  std::string temp_dir;  // "java.io.tmpdir" when not empty
  std::uint8_t java_major = 0;
  std::vector<std::string> jvm_args;
  std::string classpath;
  std::string main_class;
  std::vector<std::string> game_args;
};

CommandLineValues make_command_line_values(const packs::PackManifest& manifest, const CommandLineInputs& in);

// An answer of the service as the metadata prefetch sees it.
struct PrefetchAnswer {
  long status = 0;
  std::string body;
};
// GET "{base}/yggdrasil" over the API routes (label "prefetch yggdrasil
// metadata", no bearer token); none when no base answered or the body could
// not be read.
using YggdrasilPrefetch = std::function<std::optional<PrefetchAnswer>()>;

inline constexpr const char* kYggdrasilPrefetchLabel = "prefetch yggdrasil metadata";
// That request over the application's API routes.
YggdrasilPrefetch yggdrasil_prefetch(AppHandle& app);

// The prefetched-metadata property value: the body in standard base64, only
// when the answer is a 2xx JSON object.
std::optional<std::string> prefetched_metadata_value(const PrefetchAnswer& answer);

// The argument list in its fixed order; for Java 8 and older the prefetch is
// made and its property added when it gives a value.
std::vector<std::string> build_java_arguments(const CommandLineValues& values, const YggdrasilPrefetch& prefetch);

}  // namespace vm::game
