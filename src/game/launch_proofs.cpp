/*
 * Trades the stored access token for the game token and then the launch proof, in up to three POST
 * requests. The device id, hardware-id hash and launcher version are gathered once into a
 * GameTokenGrant, and the same strings go into the signed message and all three request bodies.
 * obtain_launch_proof takes that grant, so obtain_game_token has to succeed first. Each step
 * returns at its first error, and a failed request gets a prefix naming its stage.
 */
#include "game/launch_proofs.hpp"

#include "core/version.hpp"
#include "game/device_identity.hpp"
#include "service/api_routes.hpp"
#include "service/token_vault.hpp"

namespace vm::game {
namespace {

// Each view is copied into a string of its own, so the body doesn't depend on the caller's
// buffers. sorted() settles the key order, whatever order the list was written in.
Json string_object(std::initializer_list<std::pair<const char*, std::string_view>> members) {
  Json out = Json::object();
  for (const auto& [key, value] : members) out[key] = std::string(value);
  return sorted(out);
}

// Answer can't be deduced from the arguments, so each caller names the record it expects back.
template <typename Answer>
Result<Answer> post_launch_request(AppHandle& app, const char* label, const char* path, const std::string& bearer,
                                   Json body) {
  service::ApiRequest request;
  request.method = "POST";
  request.path = path;
  request.bearer = bearer;
  request.json = std::move(body);
  return service::fetch_json_with_failover<Answer>(service::api_of(app), label, request);
}

}  // namespace

Json device_challenge_body(std::string_view device_id, std::string_view device_public_key,
                           std::string_view hwid_hash, std::string_view launcher_version) {
  return string_object({{"device_id", device_id},
                        {"device_public_key", device_public_key},
                        {"hwid_hash", hwid_hash},
                        {"launcher_version", launcher_version}});
}

// All seven parameters have the same type, so swapped arguments still compile; they follow the
// order of the keys below.
Json game_token_body(std::string_view device_challenge, std::string_view device_id,
                     std::string_view device_public_key, std::string_view device_signature,
                     std::string_view hwid_hash, std::string_view launcher_version, std::string_view pack_id) {
  return string_object({{"device_challenge", device_challenge},
                        {"device_id", device_id},
                        {"device_public_key", device_public_key},
                        {"device_signature", device_signature},
                        {"hwid_hash", hwid_hash},
                        {"launcher_version", launcher_version},
                        {"pack_id", pack_id}});
}

Json launch_proof_body(std::string_view device_id, std::string_view hwid_hash, std::string_view launcher_version,
                       std::string_view pack_id) {
  return string_object({{"device_id", device_id},
                        {"hwid_hash", hwid_hash},
                        {"launcher_version", launcher_version},
                        {"pack_id", pack_id}});
}

// The access token, key and id are obtained before the first request, so a failure in any of them
// sends nothing.
Result<GameTokenGrant> obtain_game_token(AppHandle& app, std::string_view pack_id) {
  auto access_token = service::load_access_token(app);
  if (!access_token) return std::move(access_token).take_error();

  auto key = load_or_create_device_key(app);
  if (!key) return std::move(key).take_error();
  auto device_id = load_or_create_device_id(app);
  if (!device_id) return std::move(device_id).take_error();

  GameTokenGrant grant;
  grant.device_id = *device_id;
  // The hash takes in both the device id and the public key, so it changes when either does.
  grant.hwid_hash = compute_hwid_hash(grant.device_id, key->public_key_base64());
  grant.launcher_version = format_app_version();

  auto challenge = post_launch_request<DeviceChallengeResponse>(
      app, kDeviceChallengeLabel, kDeviceChallengePath, *access_token,
      device_challenge_body(grant.device_id, key->public_key_base64(), grant.hwid_hash, grant.launcher_version));
  if (!challenge) return fail("Device challenge network error: {}", challenge.error());

  // The signature covers this challenge, so it can't be prepared before the answer arrives.
  auto signature = key->sign_base64(
      device_proof_message(grant.device_id, grant.hwid_hash, grant.launcher_version, challenge->challenge));
  // Wiped before the signature is checked, so a failed signing wipes the key too. Only the public
  // key is read after this.
  key->wipe();
  if (!signature) return std::move(signature).take_error();

  auto token = post_launch_request<GameTokenResp>(
      app, kGameTokenLabel, kGameTokenPath, *access_token,
      game_token_body(challenge->challenge, grant.device_id, key->public_key_base64(), *signature, grant.hwid_hash,
                      grant.launcher_version, pack_id));
  if (!token) return fail("Game session network error: {}", token.error());
  grant.game_token = std::move(token->game_token);
  return grant;
}

// Loads the access token again instead of taking it from the grant, which doesn't carry it.
Result<std::string> obtain_launch_proof(AppHandle& app, std::string_view pack_id, const GameTokenGrant& grant) {
  auto access_token = service::load_access_token(app);
  if (!access_token) return std::move(access_token).take_error();
  auto proof = post_launch_request<LaunchProofResp>(
      app, kLaunchProofLabel, kLaunchProofPath, *access_token,
      launch_proof_body(grant.device_id, grant.hwid_hash, grant.launcher_version, pack_id));
  if (!proof) return fail("Launch proof network error: {}", proof.error());
  return std::move(proof->launch_proof);
}

}  // namespace vm::game
