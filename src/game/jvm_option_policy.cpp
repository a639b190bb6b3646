#include "game/jvm_option_policy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "core/encoding.hpp"
#include "core/text.hpp"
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
  NamesUrl,
  NamesPlaceOutside,
  SourceFile,
  NoClassName,
  Lookup,
  HoldsNul,
  AgentOption,
  WritesTempOutside,
  RuntimeClass,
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
    case Why::NamesUrl: return "it names a URL, and nothing may be fetched from the network";
    case Why::NamesPlaceOutside: return "it names a place outside the instance folder";
    case Why::SourceFile: return "Java would compile and run a source file of that name";
    case Why::NoClassName: return "a main class is a Java class name: identifiers joined by dots";
    case Why::Lookup: return "its reader may turn the lookup (\"${\") in it into a place outside the instance folder";
    case Why::HoldsNul: return "it holds a NUL character, where the system would cut it short";
    case Why::AgentOption:
      return "an agent's option may name only words and the pack's listed files, never a server or a place";
    case Why::WritesTempOutside:
      return "Java would write files into the system's temporary folder, outside the instance folder";
    case Why::RuntimeClass: return "Java would run its own class of that name, not the pack's";
  }
  return "";
}

Error refusal(std::string_view shown, Why why) {
  return fail("Refused JVM option from the pack: {} ({})", shown, why_text(why));
}

bool is_option_shaped(std::string_view arg) { return arg.starts_with("-") || arg.starts_with("@"); }

// Java 11 and newer compile and run a main class that names an existing
// ".java" file, whatever class path is given.
bool is_source_file_name(std::string_view name) { return name.ends_with(".java"); }

// Packages of the Java runtimes' own modules (and of Java 8's boot and
// extension jars). Java loads a class of these from the runtime before any
// class path, so a listed jar that carries one does not make it the pack's.
bool in_runtime_package(std::string_view name) {
  for (std::string_view prefix : {"java.", "javax.", "jdk.", "sun.", "com.sun.", "com.oracle.", "com.ibm.", "openj9.",
                                  "org.ietf.", "org.jcp.", "org.omg.", "org.w3c.", "org.xml.", "netscape.", "javafx.",
                                  "apple."})
    if (name.starts_with(prefix)) return true;
  return false;
}

// A Java binary name: identifiers joined by dots. Letters beyond ASCII are
// taken as Java takes them; none of them separates a path.
bool is_binary_name(std::string_view name) {
  bool at_start = true;
  for (char c : name) {
    if (c == '.') {
      if (at_start) return false;
      at_start = true;
      continue;
    }
    const bool letter = is_ascii_letter(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
    if (!letter && !(is_ascii_digit(c) && !at_start)) return false;
    at_start = false;
  }
  return !at_start;
}

bool same_ascii_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The scheme of "scheme:..." (RFC 3986 letters), any case; none when the
// text does not begin so.
std::optional<std::string_view> scheme_of(std::string_view text) {
  if (text.empty() || !is_ascii_letter(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return text.substr(0, i);
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

// The schemes Java's own URL handlers fetch, and those the logging library
// adds for the class path.
bool is_fetched_scheme(std::string_view scheme) {
  for (std::string_view known :
       {"file", "jar", "http", "https", "ftp", "jrt", "jmod", "mailto", "netdoc", "classpath", "classloader"})
    if (same_ascii_text(scheme, known)) return true;
  return false;
}

// A name a reader would fetch as a URL: "scheme://..." of any scheme, or one
// of the fetched schemes. Anything else with a ":" in it ("a:/elsewhere",
// "mc.example.net:25565", "minecraft:stone") is a list of names.
bool is_url(std::string_view text) {
  auto scheme = scheme_of(text);
  if (!scheme) return false;
  return is_fetched_scheme(*scheme) || text.substr(scheme->size() + 1).starts_with("//");
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int hi = text[i] == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_digit_value(text[i + 2]) : -1;
    if (lo < 0) {
      out += text[i];
      continue;
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The path a "file:" URL names, also inside another URL ("jar:file:..."),
// with its escapes decoded as Java decodes them; none for a URL that names
// no file.
std::optional<std::string> file_url_path(std::string_view url) {
  while (is_url(url)) {
    const std::size_t colon = url.find(':');
    const bool file = same_ascii_text(url.substr(0, colon), "file");
    url.remove_prefix(colon + 1);
    if (!file) continue;
    if (url.starts_with("//")) {  // an authority, then the path
      const std::size_t slash = url.find('/', 2);
      url = slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
    }
    return percent_decoded(url);
  }
  return std::nullopt;
}

// A relative path that leaves the folder it counts from; "\\" is taken for a
// separator too, as some readers take it.
bool climbs_out(std::string_view path) {
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    const std::string_view part = path.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") ++depth;
    else if (depth-- == 0) return true;
  }
  return false;
}

// Where a value's readers may split it into names: lists at commas,
// semicolons, white space and "=" (a leading one included), quotes and
// brackets around a name, and marks a reader may put before one ("@list").
constexpr std::string_view kValueSeparators = ",; \t\n\r\f\v=\"'`@!*#&|<>()[]{}^?";

// A property name as the logging library matches it: it splits names at
// every character that is no letter or digit ("log4j2/configurationFile"),
// compares the words in lower case, and drops a leading "log4j", "log4j2" or
// "org.apache.logging.log4j".
std::string loose_name(std::string_view name) {
  std::string out;
  for (char c : name)
    if (is_ascii_letter(c) || is_ascii_digit(c)) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view prefix : {"orgapachelogginglog4j", "log4j2", "log4j"})
    if (out.starts_with(prefix) && out.size() > prefix.size()) return out.substr(prefix.size());
  return out;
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
      : instance_(path_text(scope.instance_dir)),
        listed_(scope.listed_paths.begin(), scope.listed_paths.end()),
        launcher_agent_(scope.launcher_agent) {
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
      if (arg == launcher_agent_) return std::nullopt;
      if (!arg.starts_with("-javaagent:")) return Why::LoadsCode;
      const std::string_view agent = arg.substr(11);
      const std::size_t eq = agent.find('=');  // Java splits the jar from its options at the first "="
      if (!listed_file(agent.substr(0, eq))) return Why::LoadsCode;
      return eq == std::string_view::npos ? std::nullopt : judge_agent_options(agent.substr(eq + 1));
    }
    if (arg == "-jar") return Why::LauncherOwned;
    if (arg.starts_with("-splash:")) return judge_places(arg.substr(8), false);
    return std::nullopt;
  }

  // The launcher options that take the next argument as their value.
  static bool takes_next(std::string_view arg) {
    return one_of(arg, {"-cp", "-classpath", "--class-path", "-p", "--module-path", "--upgrade-module-path",
                        "--add-modules", "--add-opens", "--add-exports", "--add-reads", "--patch-module",
                        "--limit-modules", "--enable-native-access", "-m", "--module", "--source", "-d",
                        "--describe-module"});
  }

  // A value or game argument that may name a place. Every name in it that
  // is an absolute path, begins with "~" or climbs out with ".." must lie
  // in the instance folder, each entry of a ":" path list on its own (as
  // Java splits it). With `urls` no name may be a URL; without, a URL is
  // judged by the file it names. Only a network address with its host
  // ("https://host/...") is no path list as well: any other name with a ":"
  // ("a://elsewhere", "http:/elsewhere", "file:/x") is one to a reader that
  // splits it, and each entry must stay inside.
  std::optional<Why> judge_places(std::string_view text, bool urls) const {
    for (auto name : names_in(text)) {
      if (is_url(name)) {
        if (urls) return Why::NamesUrl;
        if (auto file = file_url_path(name); file && !place_inside(*file)) return Why::NamesPlaceOutside;
        const std::string_view scheme = *scheme_of(name);
        if (is_fetched_scheme(scheme) && name.substr(scheme.size() + 1).starts_with("//")) continue;
      }
      for (auto entry : split(name, ':'))
        if (!place_inside(entry)) return Why::NamesPlaceOutside;
    }
    return std::nullopt;
  }

 private:
  // The value split at kValueSeparators, each name trimmed; a name that
  // begins with the instance folder is kept whole up to the folder's end, so
  // a folder whose own name holds a space, a quote or "=" is not taken apart.
  std::vector<std::string_view> names_in(std::string_view text) const {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
      const std::string_view rest = text.substr(pos);
      std::size_t scan = 0;
      if (rest.starts_with(instance_) &&
          (rest.size() == instance_.size() || rest[instance_.size()] == '/' ||
           kValueSeparators.find(rest[instance_.size()]) != std::string_view::npos))
        scan = instance_.size();
      std::size_t end = rest.find_first_of(kValueSeparators, scan);
      if (end == std::string_view::npos) end = rest.size();
      // A reader may trim any white space, beyond ASCII too.
      if (auto name = trim_unicode(rest.substr(0, end)); !name.empty()) out.push_back(name);
      pos += end + 1;
    }
    return out;
  }

  // An agent reads its options as it likes: the sign-in agent takes a bare
  // host name ("other.example.net", or a number, which the resolver reads as
  // an IPv4 address) for its server. So each name in them is a word (a
  // letter, then letters, digits, "_" and "-") or one of the pack's listed
  // files, never a URL, a host or a place.
  std::optional<Why> judge_agent_options(std::string_view options) const {
    for (auto name : names_in(options)) {
      if (is_url(name)) return Why::NamesUrl;
      if (listed_file(name)) continue;
      const bool word = is_ascii_letter(name[0]) && std::all_of(name.begin(), name.end(), [](char c) {
                          return is_ascii_alnum(c) || c == '_' || c == '-';
                        });
      if (!word) return Why::AgentOption;
    }
    return std::nullopt;
  }

  bool place_inside(std::string_view entry) const {
    if (entry.starts_with("~")) return false;
    if (entry.starts_with("/") || entry.starts_with("\\")) {
      if (entry == instance_) return true;
      if (!entry.starts_with(instance_) || entry.size() <= instance_.size() || entry[instance_.size()] != '/')
        return false;
      entry.remove_prefix(instance_.size());
    }
    return !climbs_out(entry);
  }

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
    // Java 8 takes it for -Xbootclasspath.
    if (name == "sun.boot.class.path") return Why::LoadsCode;
    // A management port takes objects, and with them code, from the network.
    if (one_of(name, {"com.sun.management.jmxremote.port", "com.sun.management.jmxremote.rmi.port"}))
      return Why::LoadsCode;
    // Naming lookups and remote calls that load classes from the codebase a
    // server names (off unless these say otherwise).
    if (one_of(name, {"com.sun.jndi.ldap.object.trustURLCodebase", "com.sun.jndi.rmi.object.trustURLCodebase",
                      "com.sun.jndi.cosnaming.object.trustURLCodebase"}) &&
        same_ascii_text(value, "true"))
      return Why::LoadsCode;
    if (name == "java.rmi.server.useCodebaseOnly" && !same_ascii_text(value, "true")) return Why::LoadsCode;
    // Logging set-ups may write files anywhere and fetch more set-up.
    if (one_of(loose_name(name), {"configurationfile", "configurationlocation", "configuration",
                                  "javautilloggingconfigfile", "logbackconfigurationfile",
                                  "comsunmanagementconfigfile"})) {
      for (auto file : split(value, ','))
        if (!listed_file(file)) return Why::ReadsSettings;
      return std::nullopt;
    }
    if (name == "jdk.internal.lambda.dumpProxyClasses") return written_inside(value);
    // Any other property may be read as a place by whatever reads it, under
    // any of its spellings: its value is judged, not its name. The logging
    // library expands lookups in a configuration's location.
    if (value.find("${") != std::string_view::npos) return Why::Lookup;
    return judge_places(value, true);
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
    // Java's own temporary folder setting does not move these: the code
    // map and the attach socket always go to the system's "/tmp".
    if (one_of(name, {"DumpPerfMapAtExit", "StartAttachListener"}) && enabled) return Why::WritesTempOutside;
    if (one_of(name, {"StartFlightRecording", "FlightRecorderOptions"})) {
      for (auto item : split(value, ',')) {
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        if (one_of(item.substr(0, eq), {"filename", "repository", "dumppath", "settings"}))
          if (auto why = written_inside(item.substr(eq + 1))) return why;
      }
      return judge_places(value, false);
    }
    if (boolean) return std::nullopt;
    // Flags that name a file or folder to write.
    if (one_of(name, {"ArchiveClassesAtExit", "DumpLoadedClassList", "CRaCCheckpointTo", "AOTCacheOutput",
                      "AllocateHeapAt", "AllocateOldGenAt"}) ||
        name.ends_with("File") || name.ends_with("Path") || name.ends_with("Dir") || name.ends_with("Directory"))
      return written_inside(value);
    return judge_places(value, false);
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

  static bool is_ascii_alnum(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }

  std::string instance_;
  std::vector<std::string> listed_;
  std::string launcher_agent_;
};

}  // namespace

Status check_jvm_options(const std::vector<std::string>& written, const std::vector<std::string>& filled,
                         const JvmOptionScope& scope) {
  const Judge judge(scope);
  auto shown = [&](std::size_t i) { return i < written.size() ? written[i] : filled[i]; };
  for (std::size_t i = 0; i < filled.size(); ++i) {
    const std::string& arg = filled[i];
    if (arg.find('\0') != std::string::npos) return refusal(shown(i), Why::HoldsNul);
    // A Java that does not know the option before (Java 8 with
    // -XX:+IgnoreUnrecognizedVMOptions skips it) reads its value as the next
    // option or as the main class, so a value is judged as those too.
    const bool a_value = i > 0 && Judge::takes_next(filled[i - 1]);
    if (a_value && !is_option_shaped(arg)) {
      if (is_source_file_name(arg)) return refusal(shown(i), Why::SourceFile);
      continue;
    }
    const bool pair = Judge::takes_next(arg) && i + 1 < filled.size();
    auto why = judge.judge(arg, pair ? std::optional<std::string_view>(filled[i + 1]) : std::nullopt);
    if (why) return refusal(pair ? shown(i) + " " + shown(i + 1) : shown(i), *why);
  }
  return {};
}

Status check_main_class(std::string_view main_class) {
  if (is_option_shaped(main_class)) return refusal(main_class, Why::MainClassOption);
  if (!is_binary_name(main_class))
    return fail("Refused main class from the pack: {} ({})", main_class, why_text(Why::NoClassName));
  if (is_source_file_name(main_class))
    return fail("Refused main class from the pack: {} ({})", main_class, why_text(Why::SourceFile));
  if (in_runtime_package(main_class))
    return fail("Refused main class from the pack: {} ({})", main_class, why_text(Why::RuntimeClass));
  return {};
}

Status check_game_args(const std::vector<std::string>& written, const std::vector<std::string>& filled,
                       const JvmOptionScope& scope) {
  const Judge judge(scope);
  // The game reads its access token as a text, never as a place: a token
  // that looks like a path ("/" opens a standard base64 text) is no refusal
  // there, but a token standing where a place is read is judged as one.
  const std::string token_alone = fmt::format("{{{}}}", kGameTokenPlaceholder);
  auto token_as_token = [&](std::size_t i) {
    return i > 0 && i < written.size() && written[i] == token_alone && written[i - 1] == "--accessToken";
  };
  for (std::size_t i = 0; i < filled.size(); ++i) {
    if (filled[i].find('\0') != std::string::npos)
      return fail("Refused game argument from the pack: {} ({})", i < written.size() ? written[i] : filled[i],
                  why_text(Why::HoldsNul));
    if (token_as_token(i)) continue;
    auto why = judge.judge_places(filled[i], false);
    if (why)
      return fail("Refused game argument from the pack: {} ({})", i < written.size() ? written[i] : filled[i],
                  why_text(*why));
  }
  return {};
}

}  // namespace vm::game
