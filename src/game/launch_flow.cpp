#include "game/launch_flow.hpp"

#include <sys/stat.h>

#include <utility>

#include "core/settings_rules.hpp"
#include "game/argfile.hpp"
#include "game/command_line.hpp"
#include "game/java_manifest.hpp"
#include "game/java_readiness.hpp"
#include "game/jvm_option_policy.hpp"
#include "game/launch_checks.hpp"
#include "game/launch_proofs.hpp"
#include "packs/install_layout.hpp"
#include "packs/pack_api.hpp"
#include "packs/pack_instance.hpp"
#include "packs/prune.hpp"
#include "packs/sync.hpp"
#include "platform/process.hpp"
#include "service/api_routes.hpp"
#include "service/heartbeat.hpp"
#include "service/route_probe.hpp"

namespace vm::game {
namespace {

// What the road has gathered by the time it publishes the running pack.
struct PreparedLaunch {
  packs::PackManifest manifest;
  std::uint8_t java_major = 0;
  std::uint32_t memory_mb = 0;
  fs::path instance_dir;
  std::string agent_jar_path;
  std::string classpath;
  PlayerIdentity player;
  std::vector<std::string> jvm_args;  // as the manifest writes them
  std::vector<std::string> game_args;  // as the manifest writes them
  JvmOptionScope option_scope;
};

// Everything the command line is made of except what the service grants.
CommandLineInputs command_line_inputs(AppHandle& app, const LaunchRequest& request, const PreparedLaunch& launch) {
  CommandLineInputs inputs;
  inputs.instance_dir = launch.instance_dir;
  inputs.memory_mb = launch.memory_mb;
  inputs.agent_jar_path = launch.agent_jar_path;
  inputs.active_api_base = service::active_api_base(service::api_of(app));
  inputs.pack_id = request.pack_id;
  inputs.player = launch.player;
  inputs.classpath = launch.classpath;
  return inputs;
}

// The pack's JVM options, main class and game arguments, filled with what
// the launch knows before it asks the service for anything: a refused one
// costs no token. The game token is not known yet, so its placeholder stays
// as written.
Status check_pack_options(AppHandle& app, const LaunchRequest& request, const PreparedLaunch& launch) {
  const CommandLineInputs inputs = command_line_inputs(app, request, launch);
  JvmOptionScope scope = launch.option_scope;
  scope.launcher_agent = agent_argument(inputs.agent_jar_path, agent_url(inputs.active_api_base));
  auto pairs = placeholder_values(inputs, scope.launcher_agent);
  std::erase_if(pairs, [](const Placeholder& p) { return p.name == kGameTokenPlaceholder; });
  auto fill = [&](const std::vector<std::string>& written) {
    std::vector<std::string> filled;
    filled.reserve(written.size());
    for (const auto& arg : written) filled.push_back(substitute_placeholders(arg, pairs));
    return filled;
  };
  VM_TRY(check_jvm_options(launch.jvm_args, fill(launch.jvm_args), scope));
  VM_TRY(check_main_class(launch.manifest.main_class));
  VM_TRY(check_main_class_shipped(launch.instance_dir, launch.manifest.files, launch.manifest.main_class));
  return check_game_args(launch.game_args, fill(launch.game_args), scope);
}

// Steps up to the player: nothing shared is changed yet.
Result<PreparedLaunch> prepare_launch(AppHandle& app, const LaunchDeps& deps, const LaunchRequest& request) {
  PreparedLaunch launch;
  launch.memory_mb = normalize_ram_mb(request.ram_mb);

  VM_TRY(check_stored_player(app));
  // Before the service is asked for anything: the folder alone decides.
  if (auto folder = packs::usable_install_dir(app); !folder) return std::move(folder).take_error();
  auto route = service::select_stable_route(service::api_of(app));
  if (!route) return std::move(route).take_error();
  VM_TRY(refresh_launch_session(app));

  packs::PackRoad road;
  road.fetch = [&] { return packs::fetch_admin_pack_manifest(app, request.pack_id, request.optional_file_ids); };
  road.key = &deps.manifest_key;
  road.checked = [&](const packs::PackManifest& manifest) -> Status {
    if (!deps.java_ready || !deps.java_ready(app, manifest.java_version))
      return fail("Java {} not found. Please download it in Settings.", manifest.java_version);
    return {};
  };
  // The same lock as the sync: a sync running now ends before anything here
  // deletes or checks a file (its ".part" files among them).
  auto opened = packs::open_pack_instance(app, request.pack_id, road);
  if (!opened) return std::move(opened).take_error();
  launch.manifest = std::move(opened->manifest);
  launch.java_major = launch.manifest.java_version;
  launch.instance_dir = opened->instance;
  remove_launch_leftovers(launch.instance_dir);
  packs::prune_unlisted_files(app, launch.instance_dir, launch.manifest.files);

  VM_TRY(check_pack_files(launch.instance_dir, launch.manifest.files));
  VM_TRY(make_java_temp_folder(launch.instance_dir));
  auto agent = find_agent_jar(launch.instance_dir, launch.manifest.files);
  if (!agent) return std::move(agent).take_error();
  launch.agent_jar_path = std::move(agent).value();

  auto classpath = collect_classpath(launch.manifest.files, launch.instance_dir);
  if (!classpath) return std::move(classpath).take_error();
  launch.classpath = join_classpath(*classpath);
  launch.player = player_name_and_uuid(app);

  launch.jvm_args = parse_manifest_arg_list(launch.manifest.jvm_args);
  launch.game_args = parse_manifest_arg_list(launch.manifest.game_args);
  launch.option_scope.instance_dir = launch.instance_dir;
  for (const auto& file : launch.manifest.files) launch.option_scope.listed_paths.push_back(file.path);
  VM_TRY(check_pack_options(app, request, launch));
  return launch;
}

// Steps after the running pack is published: proofs, command line, start.
Status start_published(AppHandle& app, const LaunchDeps& deps, const LaunchRequest& request,
                       const PreparedLaunch& launch) {
  auto grant = obtain_game_token(app, request.pack_id);
  if (!grant) return std::move(grant).take_error();
  auto proof = obtain_launch_proof(app, request.pack_id, *grant);
  if (!proof) return std::move(proof).take_error();

  CommandLineInputs inputs = command_line_inputs(app, request, launch);
  inputs.game_token = grant->game_token;
  inputs.launch_proof = *proof;
  inputs.launcher_version = grant->launcher_version;
  const CommandLineValues values = make_command_line_values(launch.manifest, inputs);
  // Once more with the game token in place: it comes from the service too.
  JvmOptionScope scope = launch.option_scope;
  scope.launcher_agent = values.agent_argument;
  VM_TRY(check_jvm_options(launch.jvm_args, values.jvm_args, scope));
  VM_TRY(check_game_args(launch.game_args, values.game_args, scope));

  const fs::path java = java_executable_path(app, launch.java_major);
  struct stat info {};
  if (::stat(java.c_str(), &info) != 0) return fail_text(kJavaExecutableMissingText);

  emit_launch_status(app, "starting");
  std::vector<std::string> list = build_java_arguments(values, yggdrasil_prefetch(app));
  auto process_args = java_process_arguments(launch.java_major, launch.instance_dir, std::move(list));
  if (!process_args) return std::move(process_args).take_error();

  if (!app.processes) return fail_text("Failed to launch Java: no process launcher");
  auto child = app.processes->spawn({java, std::move(process_args->args), launch.instance_dir});
  if (!child) return fail("Failed to launch Java: {}", child.error());

  start_game_session(app, std::move(child).value(), GameStartInfo{request.pack_id, launch.manifest.name},
                     deps.session_steps);
  return {};
}

}  // namespace

LaunchDeps default_launch_deps() {
  LaunchDeps deps;
  deps.manifest_key = packs::build_verifying_key();
  deps.java_ready = [](AppHandle& app, std::uint8_t major) { return is_java_runtime_ready(app, major); };
  deps.session_steps = default_game_session_steps();
  return deps;
}

Status start_game(AppHandle& app, const LaunchDeps& deps, const LaunchRequest& request) {
  auto launch = prepare_launch(app, deps, request);
  if (!launch) return std::move(launch).take_error();

  service::set_running_pack_id(request.pack_id);
  (void)service::send_heartbeat(app);

  Status started = start_published(app, deps, request, *launch);
  if (!started) {
    service::set_running_pack_id(std::nullopt);
    (void)service::send_heartbeat(app);
  }
  return started;
}

}  // namespace vm::game
