#include "game/jvm_option_policy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "game/command_line.hpp"
#include "packs/install_layout.hpp"

namespace vm::game {
namespace {

enum class Why {
  RunsCommand,
  LoadsCode,
  ReadsOptions,
  ReadsSettings,
  WritesOutside,
  LauncherOwned,
  NotAnOption,
  NoValue,
  MainClassOption,
};

const char* why_text(Why why) {
  switch (why) {
    case Why::RunsCommand: return "it would make Java run a command";
    case Why::LoadsCode: return "it would load code from outside the pack's listed files";
    case Why::ReadsOptions: return "it would make Java read options from a file";
    case Why::ReadsSettings: return "it would read settings from outside the pack's listed files";
    case Why::WritesOutside: return "it would write files outside the instance folder";
    case Why::LauncherOwned: return "the launcher chooses what Java runs";
    case Why::NotAnOption: return "it is no JVM option, so Java would take it for the main class";
    case Why::NoValue: return "its value is missing";
    case Why::MainClassOption: return "Java would take this main class for an option";
  }
  return "";
}

Error refusal(std::string_view shown, Why why) {
  return fail("Refused JVM option from the pack: {} ({})", shown, why_text(why));
}

bool one_of(std::string_view text, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

// Java's own path lists on this platform.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

class Judge {
 public:
  explicit Judge(const JvmOptionScope& scope)
      : instance_(path_text(scope.instance_dir)), listed_(scope.listed_paths.begin(), scope.listed_paths.end()) {
    std::sort(listed_.begin(), listed_.end());
  }

  // The argument and, for options whose value is the next argument, that
  // value; none when the option may be used.
  std::optional<Why> judge(std::string_view arg, std::optional<std::string_view> next) const {
    if (arg.starts_with("@")) return Why::ReadsOptions;
    if (!arg.starts_with("-")) return Why::NotAnOption;
    if (takes_next(arg)) return next ? judge_valued(arg, *next) : Why::NoValue;
    if (arg.starts_with("--")) {
      const std::size_t eq = arg.find('=');
      if (eq != std::string_view::npos) return judge_valued(arg.substr(0, eq), arg.substr(eq + 1));
      return std::nullopt;
    }
    if (arg.starts_with("-D")) return judge_property(arg.substr(2));
    if (arg.starts_with("-XX:")) return judge_xx(arg.substr(4));
    if (arg.starts_with("-X")) return judge_x(arg);
    if (arg.starts_with("-agentlib") || arg.starts_with("-agentpath")) return Why::LoadsCode;
    if (arg.starts_with("-javaagent")) {
      if (!arg.starts_with("-javaagent:")) return Why::LoadsCode;
      std::string_view jar = arg.substr(11);
      jar = jar.substr(0, jar.find('='));  // Java splits the jar from its options at the first "="
      return listed_file(jar) ? std::nullopt : std::optional(Why::LoadsCode);
    }
    if (arg == "-jar") return Why::LauncherOwned;
    return std::nullopt;
  }

  // The launcher options that take the next argument as their value.
  static bool takes_next(std::string_view arg) {
    return one_of(arg, {"-cp", "-classpath", "--class-path", "-p", "--module-path", "--upgrade-module-path",
                        "--add-modules", "--add-opens", "--add-exports", "--add-reads", "--patch-module",
                        "--limit-modules", "--enable-native-access", "-m", "--module", "--source", "-d",
                        "--describe-module"});
  }

 private:
  std::optional<Why> judge_valued(std::string_view name, std::string_view value) const {
    // The launcher's own class path follows and wins; one of the pack's
    // files only is no harm.
    if (one_of(name, {"-cp", "-classpath", "--class-path"}))
      return listed_files(value) ? std::nullopt : std::optional(Why::LoadsCode);
    if (one_of(name, {"-m", "--module", "--source"})) return Why::LauncherOwned;
    if (one_of(name, {"-p", "--module-path", "--upgrade-module-path"}))
      return folders_inside(value) ? std::nullopt : std::optional(Why::LoadsCode);
    if (name == "--patch-module") {
      const std::size_t eq = value.find('=');
      return folders_inside(eq == std::string_view::npos ? value : value.substr(eq + 1))
                 ? std::nullopt
                 : std::optional(Why::LoadsCode);
    }
    return std::nullopt;
  }

  std::optional<Why> judge_property(std::string_view property) const {
    const std::size_t eq = property.find('=');
    const std::string_view name = property.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : property.substr(eq + 1);
    // Where Java, or the game's own native libraries, load code from.
    if (one_of(name, {"java.library.path", "sun.boot.library.path", "java.ext.dirs", "java.endorsed.dirs",
                      "jvmci.class.path.append", "org.lwjgl.librarypath", "jna.library.path", "jna.boot.library.path"}))
      return folders_inside(value) ? std::nullopt : std::optional(Why::LoadsCode);
    if (name == "java.class.path") return listed_files(value) ? std::nullopt : std::optional(Why::LoadsCode);
    // A management port takes objects, and with them code, from the network.
    if (one_of(name, {"com.sun.management.jmxremote.port", "com.sun.management.jmxremote.rmi.port"}))
      return Why::LoadsCode;
    // Logging set-ups may write files anywhere and fetch more set-up.
    if (one_of(name,
               {"log4j.configurationFile", "log4j2.configurationFile", "log4j.configuration",
                "java.util.logging.config.file", "logback.configurationFile", "com.sun.management.config.file"})) {
      for (auto file : split(value, ','))
        if (!listed_file(file)) return Why::ReadsSettings;
      return std::nullopt;
    }
    if (name == "jdk.internal.lambda.dumpProxyClasses") return written_inside(value);
    return std::nullopt;
  }

  // -XX:+Name, -XX:-Name, -XX:Name=value (Java also takes "Name:=value").
  std::optional<Why> judge_xx(std::string_view flag) const {
    const bool enabled = flag.starts_with("+");
    const bool boolean = enabled || flag.starts_with("-");
    if (boolean) flag.remove_prefix(1);
    std::size_t end = 0;
    while (end < flag.size() && (is_ascii_alnum(flag[end]) || flag[end] == '_')) ++end;
    const std::string_view name = flag.substr(0, end);
    std::string_view value = flag.substr(end);
    if (value.starts_with(":=")) value.remove_prefix(2);
    else if (!value.empty()) value.remove_prefix(1);

    if (one_of(name, {"OnError", "OnOutOfMemoryError"})) return Why::RunsCommand;
    if (one_of(name, {"Flags", "VMOptionsFile", "CompileCommandFile", "CompilerDirectivesFile", "ReplayDataFile",
                      "InlineDataFile"}))
      return Why::ReadsOptions;
    if (one_of(name, {"AOTLibrary", "JVMCILibPath", "SharedArchiveFile", "SharedClassListFile",
                      "ExtraSharedClassListFile", "SharedArchiveConfigFile", "CRaCRestoreFrom", "AOTCache",
                      "AOTConfiguration"}))
      return Why::LoadsCode;
    // Writes the shared archive into the Java runtime's own folder.
    if (name == "DumpSharedSpaces" && enabled) return Why::WritesOutside;
    if (one_of(name, {"StartFlightRecording", "FlightRecorderOptions"})) {
      for (auto item : split(value, ',')) {
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        if (one_of(item.substr(0, eq), {"filename", "repository", "dumppath", "settings"}))
          if (auto why = written_inside(item.substr(eq + 1))) return why;
      }
      return std::nullopt;
    }
    if (boolean) return std::nullopt;
    // Flags that name a file or folder to write.
    if (one_of(name, {"ArchiveClassesAtExit", "DumpLoadedClassList", "CRaCCheckpointTo", "AOTCacheOutput",
                      "AllocateHeapAt", "AllocateOldGenAt"}) ||
        name.ends_with("File") || name.ends_with("Path") || name.ends_with("Dir") || name.ends_with("Directory"))
      return written_inside(value);
    return std::nullopt;
  }

  std::optional<Why> judge_x(std::string_view arg) const {
    if (arg.starts_with("-Xbootclasspath") || arg.starts_with("-Xrun")) return Why::LoadsCode;
    if (arg == "-Xshare:dump") return Why::WritesOutside;  // into the Java runtime's own folder
    if (arg.starts_with("-Xloggc:")) return written_inside(arg.substr(8));
    if (arg.starts_with("-Xlog:")) return judge_xlog(arg.substr(6));
    return std::nullopt;
  }

  // -Xlog:[what][:[output][:...]]; the output is stdout, stderr, "#n" or a
  // file, as file=name, a bare name or a quoted one.
  std::optional<Why> judge_xlog(std::string_view spec) const {
    const std::size_t colon = spec.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view output = spec.substr(colon + 1);
    if (output.starts_with("file=")) output.remove_prefix(5);
    std::string_view file;
    if (output.starts_with("\"")) {
      file = output.substr(1, output.find('"', 1) - 1);
    } else {
      file = output.substr(0, output.find(':'));
    }
    if (file.empty() || file == "stdout" || file == "stderr" || file.starts_with("#")) return std::nullopt;
    return written_inside(file);
  }

  std::optional<Why> written_inside(std::string_view path) const {
    return inside(path) ? std::nullopt : std::optional(Why::WritesOutside);
  }

  // The path as a manifest path under the instance folder ("" for the
  // folder itself): a relative path counts from Java's working folder, which
  // is the instance folder.
  std::optional<std::string> inside(std::string_view path) const {
    if (path.starts_with("/")) {
      if (path == instance_) return std::string();
      if (!path.starts_with(instance_) || path.size() <= instance_.size() + 1 || path[instance_.size()] != '/')
        return std::nullopt;
      path.remove_prefix(instance_.size() + 1);
    }
    if (path.empty()) return std::string();
    if (!packs::check_manifest_path(path)) return std::nullopt;
    return packs::normalized_manifest_path(path);
  }

  bool listed_file(std::string_view path) const {
    auto rel = inside(path);
    return rel && !rel->empty() && std::binary_search(listed_.begin(), listed_.end(), *rel);
  }

  // A class path of the pack's listed files only.
  bool listed_files(std::string_view list) const {
    for (auto entry : split(list, kClasspathSeparator[0]))
      if (!listed_file(entry)) return false;
    return true;
  }

  // A list of folders, each the instance folder or below it; an empty entry
  // is the working folder. A trailing separator is a folder's own.
  bool folders_inside(std::string_view list) const {
    for (auto entry : split(list, kClasspathSeparator[0])) {
      while (entry.size() > 1 && entry.ends_with("/")) entry.remove_suffix(1);
      if (!entry.empty() && !inside(entry)) return false;
    }
    return true;
  }

  static bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }

  std::string instance_;
  std::vector<std::string> listed_;
};

}  // namespace

Status check_jvm_options(const std::vector<std::string>& written, const std::vector<std::string>& filled,
                         const JvmOptionScope& scope) {
  const Judge judge(scope);
  auto shown = [&](std::size_t i) { return i < written.size() ? written[i] : filled[i]; };
  for (std::size_t i = 0; i < filled.size(); ++i) {
    const bool pair = Judge::takes_next(filled[i]) && i + 1 < filled.size();
    auto why = judge.judge(filled[i], pair ? std::optional<std::string_view>(filled[i + 1]) : std::nullopt);
    if (why) return refusal(pair ? shown(i) + " " + shown(i + 1) : shown(i), *why);
    if (pair) ++i;
  }
  return {};
}

Status check_main_class(std::string_view main_class) {
  if (main_class.starts_with("@") || main_class.starts_with("-")) return refusal(main_class, Why::MainClassOption);
  return {};
}

}  // namespace vm::game
