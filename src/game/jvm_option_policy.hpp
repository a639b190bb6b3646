#pragma once
// What the launch fields a pack gives the game may do. The manifest's
// signature covers its file lines only, so its main class, JVM options and
// game arguments are the service's word alone: they may not make Java or the
// game run a command, load code or read options or settings from anywhere
// but the instance's listed files, or write outside the instance folder,
// judged as Java and the game would read them. Memory, stack,
// garbage-collector and tuning flags, -D properties, module opens and
// exports, the natives folder, the launcher's own agent argument and game
// arguments that stay in the instance are what packs use, and they pass.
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
  std::string launcher_agent;             // the launcher's own agent argument, which passes as it is
};

// `written` is the manifest's list as it stands there, `filled` the same list
// with its placeholders filled (element for element). Every element is
// judged as an option, whatever option came before it: a Java that does not
// know that option reads its value as the next one. A -D value naming a URL
// or a place outside the instance folder is refused whatever the property's
// name; a name is a URL only where a reader would fetch it, and every entry
// of a ":" list is a name of its own. A pack's -javaagent is one of its
// listed jars, with options that name no URL, host or place. Flags whose
// files Java always writes to the system's "/tmp" are refused. Nothing, or
// "Refused JVM option from the pack: {} ({})" with the option as written and
// why.
Status check_jvm_options(const std::vector<std::string>& written, const std::vector<std::string>& filled,
                         const JvmOptionScope& scope);

// The main class is a Java binary name (identifiers joined by dots), never a
// path, a source file or a class of the Java runtime's own packages (which
// Java loads from itself, whatever the class path holds). One that begins
// with "-" or "@" Java would take for one more option, and it is refused in
// the JVM options' words; any other is "Refused main class from the pack: {}
// ({})". That the pack ships it is the launch's check of its jars.
Status check_main_class(std::string_view main_class);

// Game arguments as check_jvm_options takes them: one that names a place (an
// absolute path, "~", a path climbing out with "..", each entry of a path
// list) must name it in the instance folder. Nothing, or "Refused game
// argument from the pack: {} ({})" with the argument as written and why.
Status check_game_args(const std::vector<std::string>& written, const std::vector<std::string>& filled,
                       const JvmOptionScope& scope);

}  // namespace vm::game
