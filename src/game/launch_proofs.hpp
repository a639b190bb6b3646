#pragma once
// The launch requests that prove this device to the service: a one-time
// challenge, the game token (the challenge signed with the device key) and
// the launch proof the game receives as a property.
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace vm::game {

// The session refresh answer of the launch.
struct TokenResp {
  std::string access_token;
  std::string refresh_token;
  static constexpr const char* kRecordName = "TokenResp";
  static auto fields() {
    return std::tuple{rec::required("access_token", &TokenResp::access_token),
                      rec::required("refresh_token", &TokenResp::refresh_token)};
  }
};

struct DeviceChallengeResponse {
  std::string challenge;
  static constexpr const char* kRecordName = "DeviceChallengeResponse";
  static auto fields() { return std::tuple{rec::required("challenge", &DeviceChallengeResponse::challenge)}; }
};

struct GameTokenResp {
  std::string game_token;
  static constexpr const char* kRecordName = "GameTokenResp";
  static auto fields() { return std::tuple{rec::required("game_token", &GameTokenResp::game_token)}; }
};

struct LaunchProofResp {
  std::string launch_proof;
  static constexpr const char* kRecordName = "LaunchProofResp";
  static auto fields() { return std::tuple{rec::required("launch_proof", &LaunchProofResp::launch_proof)}; }
};

inline constexpr const char* kDeviceChallengeLabel = "device challenge";
inline constexpr const char* kDeviceChallengePath = "/launcher/device-challenge";
inline constexpr const char* kGameTokenLabel = "request game token";
inline constexpr const char* kGameTokenPath = "/launcher/game-token";
inline constexpr const char* kLaunchProofLabel = "request launch proof";
inline constexpr const char* kLaunchProofPath = "/launcher/launch-proof";

// Request bodies: every member a string, in ascending byte order of the keys.
Json device_challenge_body(std::string_view device_id, std::string_view device_public_key,
                           std::string_view hwid_hash, std::string_view launcher_version);
Json game_token_body(std::string_view device_challenge, std::string_view device_id,
                     std::string_view device_public_key, std::string_view device_signature,
                     std::string_view hwid_hash, std::string_view launcher_version, std::string_view pack_id);
Json launch_proof_body(std::string_view device_id, std::string_view hwid_hash, std::string_view launcher_version,
                       std::string_view pack_id);

struct GameTokenGrant {
  std::string game_token;
  std::string device_id;
  std::string hwid_hash;
  std::string launcher_version;
};

// Access token, device key and id, hardware-id hash, challenge, signed proof,
// game token, in that order; the first failure ends it ("Device challenge
// network error: {}", "Game session network error: {}", or the texts of the
// token vault, the credential store and the settings). The requests go over
// the API routes of the application.
Result<GameTokenGrant> obtain_game_token(AppHandle& app, std::string_view pack_id);

// "Launch proof network error: {}" besides the token vault's texts.
Result<std::string> obtain_launch_proof(AppHandle& app, std::string_view pack_id, const GameTokenGrant& grant);

}  // namespace vm::game
