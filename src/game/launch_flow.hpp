#pragma once
// The launch: the one road from the player's press on play to a running
// game. Every step checks something and can end the launch with a text for
// the page; only the last steps start anything. The running game is then
// handed to the game session.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "game/game_session.hpp"
#include "packs/signatures.hpp"

namespace vm::game {

// What the road uses that tests replace: the key pack manifests are verified
// with, the Java readiness check, and the steps of the game's session.
struct LaunchDeps {
  packs::VerifyingKey manifest_key;
  std::function<bool(AppHandle&, std::uint8_t major)> java_ready;
  GameSessionSteps session_steps;
};

// The build's key, the service's Java manifests, the session steps known so far.
LaunchDeps default_launch_deps();

struct LaunchRequest {
  std::string pack_id;
  std::uint32_t ram_mb = 0;                    // before the memory rule
  std::vector<std::string> optional_file_ids;  // passed on as given
};

// Runs the whole road; nothing when the game has started. Once the running
// pack has been published, a failure first takes it back (and tells the
// service with one heartbeat) before it answers.
Status start_game(AppHandle& app, const LaunchDeps& deps, const LaunchRequest& request);

}  // namespace vm::game
