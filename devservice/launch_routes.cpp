// Device challenge, game token (the device proof verified for real) and
// launch proof.
#include "devservice/launch_routes.hpp"

#include <map>
#include <span>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/encoding.hpp"
#include "core/random.hpp"
#include "devservice/auth_state.hpp"
#include "devservice/packs_routes.hpp"

namespace vm::devservice {
namespace {

using Fields = std::map<std::string, std::string, std::less<>>;

// The body as an object whose `keys` all hold strings.
std::optional<Fields> string_fields(const Request& request, std::span<const char* const> keys) {
  // Gives none for a body that is not an object and for a key that is absent or not a string. Keys
  // that were not asked for are ignored, so a handler may use at() on the listed keys and on no
  // others.
  auto body = request.json();
  if (!body || !body->is_object()) return std::nullopt;
  Fields out;
  for (const char* key : keys) {
    auto it = body->find(key);
    if (it == body->end() || !it->is_string()) return std::nullopt;
    out[key] = it->get<std::string>();
  }
  return out;
}

// Names the full list of required keys, not just the one that failed.
Reply missing_fields(std::span<const char* const> keys) {
  std::string names;
  for (const char* key : keys) names += (names.empty() ? "" : ", ") + std::string(key);
  return Reply::detail(422, fmt::format("string fields required: {}", names));
}

// 24 random bytes become 32 base64url characters after the prefix, with no padding needed. None
// means the random source failed, which the handlers answer with 500.
std::optional<std::string> random_token(std::string_view prefix) {
  auto bytes = random_bytes(24);
  if (!bytes) return std::nullopt;
  return std::string(prefix) + base64url_encode_nopad(*bytes);
}

// Only a view: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A device public key: canonical padded base64 of 32 bytes.
bool is_public_key(std::string_view text) {
  auto key = base64_decode(text);
  return key && key->size() == 32;
}

// A key that a handler reads with at() has to be in its list here, or at() throws.
constexpr const char* kChallengeKeys[] = {"device_id", "device_public_key", "hwid_hash", "launcher_version"};
constexpr const char* kGameTokenKeys[] = {
    "device_challenge", "device_id", "device_public_key", "device_signature", "hwid_hash", "launcher_version",
    "pack_id"};
constexpr const char* kLaunchProofKeys[] = {"device_id", "hwid_hash", "launcher_version", "pack_id"};

// Checks the account, then the fields, then that the hash really follows from the id and key sent
// with it. Only then is a challenge stored, together with the values that game_token compares
// later.
Reply device_challenge(DevService& service, const Request& request) {
  Reply refusal;
  auto account = service.auth().authenticate(request, refusal);
  if (!account) return refusal;
  auto body = string_fields(request, kChallengeKeys);
  if (!body) return missing_fields(kChallengeKeys);
  const Fields& f = *body;
  if (!is_public_key(f.at("device_public_key"))) return Reply::detail(422, "device_public_key is not an Ed25519 key");
  if (f.at("hwid_hash") != expected_hwid_hash(f.at("device_id"), f.at("device_public_key")))
    return Reply::detail(422, "hwid_hash does not match the device");

  auto& state = service.state<LaunchState>();
  auto challenge = random_token("ch-");
  if (!challenge) return Reply::detail(500, "no random bytes");
  state.add_challenge({*challenge, account->username, f.at("device_id"), f.at("device_public_key"),
                       f.at("hwid_hash"), service.now() + state.challenge_ttl(), false});
  Json answer = Json::object();
  answer["challenge"] = *challenge;
  answer["expires_in"] = state.challenge_ttl();
  return Reply::json(200, answer);
}

// Trades a signed challenge for a game token. The challenge is looked up before anything else
// about the device is checked, so a request that fails further down has still used it up and the
// client must ask for a new one.
Reply game_token(DevService& service, const Request& request) {
  Reply refusal;
  auto account = service.auth().authenticate(request, refusal);
  if (!account) return refusal;
  auto body = string_fields(request, kGameTokenKeys);
  if (!body) return missing_fields(kGameTokenKeys);
  const Fields& f = *body;

  auto& state = service.state<LaunchState>();
  // Presenting a challenge spends it, whatever the outcome below.
  auto issued = state.take_challenge(f.at("device_challenge"));
  if (!issued) return Reply::detail(403, "Unknown device challenge");
  if (issued->used) return Reply::detail(403, "Device challenge already used");
  // The last second still counts: issued at 1000 with a lifetime of 60, a challenge passes at 1060
  // and is refused at 1061.
  if (service.now() > issued->expires) return Reply::detail(403, "Device challenge expired");
  // All four values must equal those stored at issue, so a challenge cannot move to another
  // account, device id, key or hash.
  if (issued->username != account->username || issued->device_id != f.at("device_id") ||
      issued->device_public_key != f.at("device_public_key") || issued->hwid_hash != f.at("hwid_hash"))
    return Reply::detail(403, "Device challenge was issued to another device");

  auto key = base64_decode(f.at("device_public_key"));
  auto signature = base64_decode(f.at("device_signature"));
  // The signed text is rebuilt from the request's own fields, so a launcher_version that differs
  // from the signed one fails the verification below.
  const std::string message =
      device_proof_text(f.at("device_id"), f.at("hwid_hash"), f.at("launcher_version"), f.at("device_challenge"));
  if (!key || !signature || !ed25519_verify(*key, bytes_of(message), *signature))
    return Reply::detail(403, "Invalid device signature");
  // Checked after the signature, so an unknown pack gives 404 only to a device that has proved its
  // key.
  if (!service.state<PacksState>().pack(f.at("pack_id"))) return Reply::detail(404, "Pack not found");

  auto token = random_token("gt-");
  if (!token) return Reply::detail(500, "no random bytes");
  state.add_game_token({*token, account->username, f.at("device_id"), f.at("hwid_hash"), f.at("pack_id")});
  return Reply::json(200, Json{{"game_token", *token}});
}

// Needs an earlier game_token for the same account, device id, hash and pack. The launcher_version
// must be present but is not compared with anything.
Reply launch_proof(DevService& service, const Request& request) {
  Reply refusal;
  auto account = service.auth().authenticate(request, refusal);
  if (!account) return refusal;
  auto body = string_fields(request, kLaunchProofKeys);
  if (!body) return missing_fields(kLaunchProofKeys);
  const Fields& f = *body;

  auto& state = service.state<LaunchState>();
  if (!state.has_game_token(account->username, f.at("device_id"), f.at("hwid_hash"), f.at("pack_id")))
    return Reply::detail(403, "No game session for this device and pack");
  auto proof = random_token("lp-");
  if (!proof) return Reply::detail(500, "no random bytes");
  state.add_launch_proof({*proof, account->username, f.at("device_id"), f.at("pack_id")});
  return Reply::json(200, Json{{"launch_proof", *proof}});
}

}  // namespace

// Each value sits on its own labelled line and the text ends with a newline. The launcher must
// hash exactly these bytes, so a change here breaks device_challenge for it.
std::string expected_hwid_hash(std::string_view device_id, std::string_view device_public_key) {
  return "sha256:" +
         sha256_hex(fmt::format("{}\ndevice_id:{}\npublic_key:{}\n", kHwidLabelLine, device_id, device_public_key));
}

// Field order, labels and the final newline are all part of what is signed; both sides must build
// the same bytes.
std::string device_proof_text(std::string_view device_id, std::string_view hwid_hash,
                              std::string_view launcher_version, std::string_view challenge) {
  return fmt::format("{}\ndevice={}\nhwid={}\nlauncher={}\nchallenge={}\n", kProofLabelLine, device_id, hwid_hash,
                     launcher_version, challenge);
}

void LaunchState::set_challenge_ttl(std::chrono::seconds ttl) {
  std::lock_guard lock(mu_);
  challenge_ttl_ = ttl.count();
}

std::int64_t LaunchState::challenge_ttl() const {
  std::lock_guard lock(mu_);
  return challenge_ttl_;
}

void LaunchState::add_challenge(IssuedChallenge challenge) {
  std::lock_guard lock(mu_);
  challenges_.push_back(std::move(challenge));
}

// The copy and the marking happen under one lock, so of two requests with the same challenge only
// the first sees used as false. Spent challenges stay in the list, which is how game_token tells
// "already used" from "unknown".
std::optional<IssuedChallenge> LaunchState::take_challenge(std::string_view challenge) {
  std::lock_guard lock(mu_);
  for (auto& c : challenges_) {
    if (c.challenge != challenge) continue;
    IssuedChallenge before = c;
    c.used = true;
    return before;
  }
  return std::nullopt;
}

void LaunchState::add_game_token(GrantedGameToken grant) {
  std::lock_guard lock(mu_);
  game_tokens_.push_back(std::move(grant));
}

// Grants are not removed or timed out here, so one game token allows any number of launch proofs.
bool LaunchState::has_game_token(std::string_view username, std::string_view device_id, std::string_view hwid_hash,
                                 std::string_view pack_id) const {
  std::lock_guard lock(mu_);
  for (const auto& g : game_tokens_)
    if (g.username == username && g.device_id == device_id && g.hwid_hash == hwid_hash && g.pack_id == pack_id)
      return true;
  return false;
}

void LaunchState::add_launch_proof(IssuedLaunchProof proof) {
  std::lock_guard lock(mu_);
  launch_proofs_.push_back(std::move(proof));
}

// Gives a copy, as do the two getters below, so a test can walk it while requests add more.
std::vector<IssuedChallenge> LaunchState::challenges() const {
  std::lock_guard lock(mu_);
  return challenges_;
}

std::vector<GrantedGameToken> LaunchState::game_tokens() const {
  std::lock_guard lock(mu_);
  return game_tokens_;
}

std::vector<IssuedLaunchProof> LaunchState::launch_proofs() const {
  std::lock_guard lock(mu_);
  return launch_proofs_;
}

// The handlers hold the service by reference, so it must outlive its routes.
void register_launch_routes(DevService& service) {
  service.route("POST", "/launcher/device-challenge",
                [&service](const Request& request) { return device_challenge(service, request); });
  service.route("POST", "/launcher/game-token",
                [&service](const Request& request) { return game_token(service, request); });
  service.route("POST", "/launcher/launch-proof",
                [&service](const Request& request) { return launch_proof(service, request); });
}

}  // namespace vm::devservice
