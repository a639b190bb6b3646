#pragma once
// Which JVM options a pack may give the game. The manifest's signature covers
// its file lines only, so its JVM options are the service's word alone: they
// may not make Java run a command, load code or read options from anywhere
// but the instance's listed files, or write files outside the instance
// folder. Memory, stack, garbage-collector and tuning flags, -D properties,
// module opens and exports, the natives folder and the launcher's own agent
// argument are what packs use, and they pass.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vm::game {

namespace fs = std::filesystem;

// Where the game's files may come from and go to.
struct JvmOptionScope {
  fs::path instance_dir;                  // absolute; also Java's working folder
  std::vector<std::string> listed_paths;  // the manifest's paths, normalised
};

// `written` is the manifest's list as it stands there, `filled` the same list
// with its placeholders filled (element for element). Nothing, or "Refused
// JVM option from the pack: {} ({})" with the option as written and why.
Status check_jvm_options(const std::vector<std::string>& written, const std::vector<std::string>& filled,
                         const JvmOptionScope& scope);

// The main class follows the JVM options, so Java would take one that begins
// with "-" or "@" as one more option; such a name is refused in the same words.
Status check_main_class(std::string_view main_class);

}  // namespace vm::game
