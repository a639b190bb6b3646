#pragma once
// The demo pack: a small Java program of ours as the game and our own agent
// jar named as packs carry it (authlib-injector.jar), both built from source
// at build time, on the demo Java runtime's major. With it `download_pack`
// and `launch_game` run end to end against the fake service.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/packs_routes.hpp"

namespace vm::devservice {

inline constexpr const char* kDemoPackId = "vornmarch-demo";
inline constexpr const char* kDemoGameMainClass = "vornmarch.demo.DemoGame";
// The manifest paths of the two jars.
inline constexpr const char* kDemoGameJarPath = "versions/vornmarch-demo/vornmarch-demo-game.jar";
inline constexpr const char* kDemoAgentJarPath = "authlib-injector.jar";

// The game server the demo pack names (the server binary runs a ping peer
// there).
struct DemoServer {
  std::string address = "127.0.0.1";
  int port = 47803;
};

// The demo game's jar as this build made it, if it made one.
std::optional<std::filesystem::path> demo_game_jar();

// The pack with the jars read from the build; an error when this build made
// no demo jars or they cannot be read.
Result<PackSpec> demo_pack_spec(const DemoServer& server = {});
// Puts the demo pack into the service's packs.
Status put_demo_pack(DevService& service, const DemoServer& server = {});

}  // namespace vm::devservice
