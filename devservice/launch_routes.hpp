#pragma once
// The launch routes of the fake service, checked the way the real service
// checks them:
//   POST /launcher/device-challenge  a one-time challenge for a device
//   POST /launcher/game-token        the challenge signed with the device key
//                                    (Ed25519, verified for real) -> game token
//   POST /launcher/launch-proof      for a device and pack that got a game token
// A challenge is good once, for `challenge_ttl`, and only for the account,
// device id and key it was issued to.
//
// Tests read what was granted through LaunchState (service.state<LaunchState>()).
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devservice/dev_service.hpp"

namespace vm::devservice {

// The first lines of the hashed and signed texts; the launcher uses the same.
inline constexpr std::string_view kHwidLabelLine = "vornmarch-device-hwid-v01";
inline constexpr std::string_view kProofLabelLine = "vornmarch-device-proof-v01";

// "sha256:" and the hex SHA-256 of the label, device id and public key lines.
std::string expected_hwid_hash(std::string_view device_id, std::string_view device_public_key);
// The five lines the device key signs.
std::string device_proof_text(std::string_view device_id, std::string_view hwid_hash,
                              std::string_view launcher_version, std::string_view challenge);

struct IssuedChallenge {
  std::string challenge;
  std::string username;
  std::string device_id;
  std::string device_public_key;
  std::string hwid_hash;
  std::int64_t expires = 0;  // service clock, seconds
  bool used = false;
};

struct GrantedGameToken {
  std::string game_token;
  std::string username;
  std::string device_id;
  std::string hwid_hash;
  std::string pack_id;
};

struct IssuedLaunchProof {
  std::string launch_proof;
  std::string username;
  std::string device_id;
  std::string pack_id;
};

class LaunchState {
 public:
  void set_challenge_ttl(std::chrono::seconds ttl);
  std::int64_t challenge_ttl() const;

  void add_challenge(IssuedChallenge challenge);
  // Marks the challenge used and gives it as it was before; none when unknown.
  std::optional<IssuedChallenge> take_challenge(std::string_view challenge);

  void add_game_token(GrantedGameToken grant);
  bool has_game_token(std::string_view username, std::string_view device_id, std::string_view hwid_hash,
                      std::string_view pack_id) const;
  void add_launch_proof(IssuedLaunchProof proof);

  std::vector<IssuedChallenge> challenges() const;
  std::vector<GrantedGameToken> game_tokens() const;
  std::vector<IssuedLaunchProof> launch_proofs() const;

 private:
  mutable std::mutex mu_;
  std::int64_t challenge_ttl_ = 60;
  std::vector<IssuedChallenge> challenges_;
  std::vector<GrantedGameToken> game_tokens_;
  std::vector<IssuedLaunchProof> launch_proofs_;
};

}  // namespace vm::devservice
