/*
 * Builds the argument vector in two stages. make_command_line_values derives the agent argument
 * first, because it is itself a placeholder value, then reads and fills the manifest's two lists;
 * build_java_arguments puts the finished values in order and asks the prefetch for its answer when
 * Java is old enough to need it. The class path is made beforehand: collect_classpath gives the
 * entries and join_classpath the text that the inputs carry. No state is kept between calls.
 */
#include "game/command_line.hpp"

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "core/json.hpp"
#include "core/settings_store.hpp"
#include "core/text.hpp"
#include "packs/install_layout.hpp"
#include "service/api_routes.hpp"

namespace vm::game {
namespace {

// Searches the original text and writes to a second string, so what was just inserted is not
// searched again: "/api/v1" can become "/api/v1/yggdrasil" without growing for ever.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty search text would be found at every position without moving pos on, and the loop
  // would not end.
  if (from.empty()) return text;
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Parses before it substitutes: a value holding quotes, backslashes or spaces can neither break
// the JSON nor split an argument, so one array item stays one argument.
std::vector<std::string> fill_list(std::string_view text, const std::vector<Placeholder>& pairs) {
  std::vector<std::string> out = parse_manifest_arg_list(text);
  for (auto& arg : out) arg = substitute_placeholders(std::move(arg), pairs);
  return out;
}

}  // namespace

std::vector<std::string> parse_manifest_arg_list(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  out.reserve(parsed->size());
  for (const auto& item : *parsed) {
    // One item of another type drops the strings already read as well: ["-Xss4m", 5] gives the
    // empty list, not a list of one.
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string substitute_placeholders(std::string text, const std::vector<Placeholder>& pairs) {
  // A "{name}" without a pair stays in the text as written, braces included.
  for (const auto& p : pairs) text = replace_all(std::move(text), "{" + p.name + "}", p.value);
  return text;
}

std::string agent_url(std::string_view api_base) {
  return replace_all(std::string(api_base), "/api/v1", "/api/v1/yggdrasil");
}

std::string agent_argument(std::string_view agent_jar_path, std::string_view url) {
  return fmt::format("-javaagent:{}={}", agent_jar_path, url);
}

std::string path_text(const fs::path& path) { return to_valid_utf8(path.native()); }

bool on_classpath(const packs::PackFile& file) { return file.file_type == "library" || file.file_type == "client"; }

Result<std::vector<std::string>> collect_classpath(const std::vector<packs::PackFile>& files,
                                                   const fs::path& instance_dir) {
  std::vector<std::string> out;
  for (const auto& f : files) {
    // Other types are skipped before their path is checked, so only a class path file can make
    // this fail.
    if (!on_classpath(f)) continue;
    auto path = packs::resolve_manifest_path(instance_dir, f.path);
    if (!path) return std::move(path).take_error();
    out.push_back(path_text(*path));
  }
  return out;
}

std::string join_classpath(const std::vector<std::string>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Written between entries only: Java reads an empty entry, as a leading or trailing separator
    // would make, as the current folder.
    if (i > 0) out += kClasspathSeparator;
    out += entries[i];
  }
  return out;
}

PlayerIdentity player_name_and_uuid(AppHandle& app) {
  // Each field starts at its default and is replaced on its own, so a user with a name but no
  // "uuid" string keeps the default uuid.
  PlayerIdentity out{std::string(kDefaultPlayerName), std::string(kDefaultPlayerUuid)};
  auto store = open_settings_store(app);
  if (!store) return out;
  auto user = (*store)->get("user");
  if (!user || !user->is_object()) return out;
  if (auto it = user->find("username"); it != user->end() && it->is_string()) out.name = it->get<std::string>();
  if (auto it = user->find("uuid"); it != user->end() && it->is_string()) out.uuid = it->get<std::string>();
  return out;
}

std::vector<Placeholder> placeholder_values(const CommandLineInputs& in, const std::string& agent_arg) {
  return {
      {"username", in.player.name},
      {"uuid", in.player.uuid},
      {std::string(kGameTokenPlaceholder), in.game_token},
      {"game_dir", path_text(in.instance_dir)},
      {"assets_dir", path_text(in.instance_dir / "assets")},
      {"libraries_dir", path_text(in.instance_dir / "libraries")},
      {"natives_dir", path_text(in.instance_dir / "natives")},
      {"ram", fmt::format("{}m", in.memory_mb)},
      {"classpath", in.classpath},
      {"classpath_separator", std::string(kClasspathSeparator)},
      {"authlib_agent", agent_arg},
  };
}

CommandLineValues make_command_line_values(const packs::PackManifest& manifest, const CommandLineInputs& in) {
  CommandLineValues v;
  v.agent_argument = agent_argument(in.agent_jar_path, agent_url(in.active_api_base));
  const auto pairs = placeholder_values(in, v.agent_argument);
  v.launch_proof = in.launch_proof;
  v.pack_id = in.pack_id;
  v.launcher_version = in.launcher_version;
  v.temp_dir = path_text(in.instance_dir / kJavaTempFolder);
  v.java_major = manifest.java_version;
  v.jvm_args = fill_list(manifest.jvm_args, pairs);
  v.classpath = in.classpath;
  v.main_class = manifest.main_class;
  v.game_args = fill_list(manifest.game_args, pairs);
  return v;
}

YggdrasilPrefetch yggdrasil_prefetch(AppHandle& app) {
  // Nothing is sent until the returned function is called. It holds app by reference, so app must
  // outlive it.
  return [&app]() -> std::optional<PrefetchAnswer> {
    service::ApiRequest request;
    request.path = "/yggdrasil";
    auto answer = service::send_with_failover(service::api_of(app), kYggdrasilPrefetchLabel, request);
    if (!answer) return std::nullopt;
    auto body = answer->read_body();
    if (!body) return std::nullopt;
    return PrefetchAnswer{answer->status, std::move(body).value()};
  };
}

std::optional<std::string> prefetched_metadata_value(const PrefetchAnswer& answer) {
  if (answer.status < 200 || answer.status > 299) return std::nullopt;
  auto parsed = parse_json_strict(answer.body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  // The parse above is only a test; the bytes encoded are the body exactly as received, not JSON
  // written anew.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(answer.body.data());
  return base64_encode(std::span<const std::uint8_t>(bytes, answer.body.size()));
}

std::vector<std::string> build_java_arguments(const CommandLineValues& values, const YggdrasilPrefetch& prefetch) {
  std::vector<std::string> args;
  // At most nine arguments are added besides the two lists, so the vector does not grow again.
  args.reserve(10 + values.jvm_args.size() + values.game_args.size());
  args.push_back(values.agent_argument);
  args.push_back(fmt::format("-Dvornmarch.launch_proof={}", values.launch_proof));
  args.push_back(fmt::format("-Dvornmarch.pack_id={}", values.pack_id));
  args.push_back(fmt::format("-Dvornmarch.launcher_version={}", values.launcher_version));
  // The request is made here, while the caller waits, and only for old Java. An empty function is
  // skipped, since calling it would throw. Without a usable answer the property is left out and
  // the list is still built.
  if (values.java_major <= 8 && prefetch) {
    if (auto answer = prefetch()) {
      if (auto metadata = prefetched_metadata_value(*answer))
        args.push_back(fmt::format("-Dauthlibinjector.yggdrasil.prefetched={}", *metadata));
    }
  }
  // Before the pack's options, which may name another folder in the instance.
  if (!values.temp_dir.empty()) args.push_back(fmt::format("-Djava.io.tmpdir={}", values.temp_dir));
  args.insert(args.end(), values.jvm_args.begin(), values.jvm_args.end());
  args.push_back("-cp");
  args.push_back(values.classpath);
  // Java hands everything after the main class to the game, so all options for Java itself must
  // come before it and the game's arguments after it.
  args.push_back(values.main_class);
  args.insert(args.end(), values.game_args.begin(), values.game_args.end());
  return args;
}

}  // namespace vm::game
