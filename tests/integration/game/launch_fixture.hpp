#pragma once
// For the launch tests against the fake service: a signed-in service
// environment with the real process launcher, pack synchronisation and Java
// readiness over the test key, and views of what the service and the page saw.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/commands.hpp"
#include "devservice/launch_demo_pack.hpp"
#include "devservice/launch_routes.hpp"
#include "devservice/packs_routes.hpp"
#include "game/game_commands.hpp"
#include "game/java_download.hpp"
#include "game/java_readiness.hpp"
#include "game/launch_flow.hpp"
#include "packs/download.hpp"
#include "packs/install_layout.hpp"
#include "packs/packs_commands.hpp"
#include "packs/sync.hpp"
#include "platform/linux/linux_process.hpp"
#include "service/heartbeat.hpp"
#include "service/player_session.hpp"
#include "support/java_runtime_fixture.hpp"
#include "support/service_env.hpp"

namespace vm::test {

inline packs::VerifyingKey test_key() {
  auto hex = devservice::test_verifying_key_hex();
  if (!hex) throw std::runtime_error(hex.error());
  return packs::VerifyingKey{*hex};
}

class LaunchEnv {
 public:
  LaunchEnv() {
    app().processes = processes_.get();
    service::set_running_pack_id(std::nullopt);
  }

  ServiceEnv& env() { return env_; }
  devservice::DevService& service() { return env_.service(); }
  AppHandle& app() { return env_.app(); }
  RecordingEventSink& events() { return env_.headless().events(); }
  devservice::LaunchState& launches() { return service().state<devservice::LaunchState>(); }

  // The road with the test key; Java readiness from the service's signed
  // manifest (the real check) or a fixed answer.
  game::LaunchDeps deps(std::optional<bool> java_ready = std::nullopt) {
    game::LaunchDeps d;
    d.manifest_key = test_key();
    if (java_ready) {
      d.java_ready = [answer = *java_ready](AppHandle&, std::uint8_t) { return answer; };
    } else {
      d.java_ready = [source = java_source_for_tests()](AppHandle& a, std::uint8_t major) {
        return game::is_java_runtime_ready(a, source, major);
      };
    }
    d.session_steps = game::default_game_session_steps();
    return d;
  }

  Status sync(const std::string& pack_id) {
    packs::ClientStreamer streamer([this] { return env_.api().client(); });
    packs::SyncDeps d = packs::sync_deps_for(app(), streamer);
    d.key = test_key();
    return packs::download_pack(app(), d, pack_id, {});
  }

  // The player's road up to the launch: "player" signed in, the demo pack
  // synced and its Java installed. The first failure's text.
  Status sign_in_sync_and_install_java(std::uint8_t java_major) {
    if (auto user = service::auth_login(app(), "player", "player-pass", std::nullopt); !user)
      return std::move(user).take_error();
    VM_TRY(sync(devservice::kDemoPackId));
    JavaDownloadParts java(env_);
    return game::download_java(app(), java.deps(), java_major);
  }

  std::filesystem::path instance(const std::string& pack_id) { return packs::instances_dir(app()) / pack_id; }

  Status launch(const std::string& pack_id, const game::LaunchDeps& d, std::uint32_t ram_mb = 2048) {
    return game::start_game(app(), d, game::LaunchRequest{pack_id, ram_mb, {}});
  }

  // Bodies of the heartbeats the service received, in order.
  std::vector<Json> heartbeats() {
    std::vector<Json> out;
    for (const auto& r : service().requests("POST", "/launcher/heartbeat")) out.push_back(*r.json());
    return out;
  }

  // Ends the running game through the command and waits until the page is told.
  void stop_game() {
    CallContext ctx{app(), "main"};
    auto killed = game::kill_game(ctx, Args{});
    ASSERT_TRUE(killed) << killed.error();
    ASSERT_TRUE(events().wait_for([](const std::vector<RecordedEvent>& events) {
      for (const auto& e : events)
        if (e.name == "launch:status" && e.payload["status"] == "stopped") return true;
      return false;
    }));
  }

  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& p : events().payloads("launch:status")) out.push_back(p["status"].get<std::string>());
    return out;
  }

 private:
  // Before the environment, so it goes last: the game's watcher runs on the
  // environment's run-time.
  std::unique_ptr<platform::ProcessLauncher> processes_ = platform::linux_process::make_process_launcher();
  ServiceEnv env_;
};

}  // namespace vm::test
