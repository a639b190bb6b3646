/*
 * Builds a small pack out of jars that the build names through compile-time macros and hands it to
 * the pack state of the fake service. The jars are read whole into memory first, and the first one
 * that is absent or cannot be opened ends the work with an error, before a pack exists. The Java
 * major comes from the demo runtime, so pack and runtime agree. Putting the pack into the service
 * is a separate last step, so the pack can also be built alone.
 */
#include "devservice/launch_demo_pack.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "devservice/java_routes.hpp"

namespace vm::devservice {
namespace {

namespace fs = std::filesystem;

// An absent path means the macro was not defined for this build, which gets its own message, apart
// from a file that cannot be opened.
Result<std::string> read_jar(const char* what, const std::optional<fs::path>& file) {
  if (!file) return fail("this build made no demo {} jar", what);
  std::ifstream in(*file, std::ios::binary);
  if (!in) return fail("cannot open the demo {} jar {}", what, file->string());
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return fail("cannot read the demo {} jar {}", what, file->string());
  return std::move(out).str();
}

// The jars the build made (devservice/demo/CMakeLists.txt).
std::optional<fs::path> built_game_jar() {
#ifdef VM_DEMO_GAME_JAR
  return fs::path(VM_DEMO_GAME_JAR);
#else
  return std::nullopt;
#endif
}

std::optional<fs::path> built_agent_jar() {
#ifdef VM_DEMO_AGENT_JAR
  return fs::path(VM_DEMO_AGENT_JAR);
#else
  return std::nullopt;
#endif
}

}  // namespace

std::optional<std::filesystem::path> demo_game_jar() { return built_game_jar(); }

Result<PackSpec> demo_pack_spec(const DemoServer& server) {
  auto game = read_jar("game", built_game_jar());
  if (!game) return std::move(game).take_error();
  auto agent = read_jar("agent", built_agent_jar());
  if (!agent) return std::move(agent).take_error();

  PackSpec pack;
  pack.id = kDemoPackId;
  pack.name = "Vornmarch Demo";
  pack.description = "A small Java program stands in for the game: it prints what the launcher gave it.";
  // Without a demo runtime the major falls back to 17.
  pack.java_version = demo_java_major().value_or(17);
  pack.main_class = kDemoGameMainClass;
  // The arguments are JSON arrays kept as text, and the names in braces stay unfilled here.
  pack.jvm_args = R"(["-Xmx{ram}", "-Dvornmarch.demo.memory={ram}", "-Dvornmarch.demo.natives={natives_dir}"])";
  pack.game_args = R"(["--username", "{username}", "--uuid", "{uuid}", "--accessToken", "{access_token}",)"
                   R"( "--gameDir", "{game_dir}", "--assetsDir", "{assets_dir}"])";
  pack.server_address = server.address;
  pack.server_port = server.port;
  pack.min_ram = 1024;
  pack.rec_ram = 2048;

  PackFileSpec game_jar;
  game_jar.id = "demo-game";
  game_jar.path = kDemoGameJarPath;
  game_jar.content = std::move(game).value();
  game_jar.file_type = "client";
  // Puts ":1" on this file's signature_v2 line. The agent jar gets the same without the flag,
  // because its path ends in authlib-injector.jar.
  game_jar.verify_always = true;

  PackFileSpec agent_jar;
  agent_jar.id = "demo-agent";
  agent_jar.path = kDemoAgentJarPath;
  agent_jar.content = std::move(agent).value();
  agent_jar.file_type = "agent";

  PackFileSpec options;
  options.id = "demo-options";
  options.path = "options.txt";
  options.content = "lang:en_us\n";
  options.file_type = "config";

  pack.files = {std::move(game_jar), std::move(agent_jar), std::move(options)};

  // What the administrator can add to the demo pack (the optional mods of
  // the play page): small files, so the game itself is unchanged.
  PackFileSpec debug_overlay;
  debug_overlay.id = "demo-debug-hud";
  debug_overlay.path = "config/debug-hud.toml";
  debug_overlay.content = "enabled = true\nshow_fps = true\n";
  debug_overlay.file_type = "config";
  PackFileSpec test_world;
  test_world.id = "demo-test-world";
  test_world.path = "saves/test-world/level.txt";
  test_world.content = "a flat world for testing\n";
  test_world.file_type = "other";
  pack.optional_files = {std::move(debug_overlay), std::move(test_world)};
  return pack;
}

// An error leaves the service's packs as they were. A second call replaces the pack in place,
// since put_pack matches by id.
Status put_demo_pack(DevService& service, const DemoServer& server) {
  auto pack = demo_pack_spec(server);
  if (!pack) return std::move(pack).take_error();
  service.state<PacksState>().put_pack(std::move(pack).value());
  return {};
}

}  // namespace vm::devservice
