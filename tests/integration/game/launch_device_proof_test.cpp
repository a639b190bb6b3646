// The fake service checks the device proof for real: the launcher's own
// requests pass, and a challenge that is unknown, spent, expired, or
// presented by another device, key or account is refused, as is a signature
// that does not verify.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "core/encoding.hpp"
#include "core/version.hpp"
#include "devservice/launch_routes.hpp"
#include "devservice/packs_routes.hpp"
#include "game/device_identity.hpp"
#include "game/launch_proofs.hpp"
#include "support/service_env.hpp"

namespace vm::game {
namespace {

using devservice::Side;

// Signs device proofs with keys the test holds and posts them to the fake service to see which it
// takes. The challenge route ties a challenge to a device and an account; the game-token route
// takes it back with a signature. A launch proof then needs a game token already granted for the
// same device and pack. The first test goes through the launcher's own functions, while the others
// build requests from TestDevice and post() so that chosen parts can be wrong.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A device the test holds the key of.
struct TestDevice {
  std::string id;
  Ed25519Seed seed{};
  std::string public_key;
  std::string hwid;

  // The fill byte becomes the whole seed, so equal fills give equal keys in every run. The id is
  // free of it: "vn-device-a" with fills 1 and 3 is one id with two keys.
  explicit TestDevice(std::string device_id, std::uint8_t fill) : id(std::move(device_id)) {
    seed.fill(fill);
    public_key = base64_encode(ed25519_public_from_private(seed).value());
    // Has to come after public_key is set, because the hash covers the id and the base64 text of
    // the key.
    hwid = compute_hwid_hash(id, public_key);
  }
  // The version can differ from the one token_body sends, which gives a sound signature over the
  // wrong message.
  std::string sign(std::string_view challenge, std::string_view version = format_app_version()) const {
    return base64_encode(ed25519_sign(seed, bytes_of(device_proof_message(id, hwid, version, challenge))).value());
  }
};

// A status of 0 means that no reply came at all. The body stays null unless the reply was valid
// JSON.
struct Answer {
  long status = 0;
  std::string detail;
  Json body;
};

class LaunchDeviceProofTest : public ::testing::Test {
 protected:
  // The pack has to be known to the service before a token is asked for, or the answer is 404. The
  // tokens belong to "player", the account that most requests below are made under.
  LaunchDeviceProofTest() {
    devservice::PackSpec pack;
    pack.id = "pack-1";
    env.service().state<devservice::PacksState>().put_pack(pack);
    tokens = env.sign_in("player");
  }

  Answer post(const std::string& path, const Json& body, const std::string& bearer) {
    service::ApiRequest request;
    request.method = "POST";
    request.path = path;
    // An empty bearer sends the request without one, which is how the 401 case is made.
    if (!bearer.empty()) request.bearer = bearer;
    request.json = body;
    // A refusal such as 403 is still a response here and reaches the caller as a status; only a
    // request that got no reply is an error.
    auto response = service::send_with_failover(env.api(), "test", request);
    EXPECT_TRUE(response) << response.error();
    if (!response) return {};
    Answer a;
    a.status = response->status;
    a.detail = service::read_error_detail(*response);
    if (auto parsed = parse_json_strict(response->body)) a.body = *parsed;
    return a;
  }

  // The challenge that comes back is good only for this id and key under this bearer's account.
  std::string challenge_for(const TestDevice& device, const std::string& bearer) {
    auto a = post(kDeviceChallengePath,
                  device_challenge_body(device.id, device.public_key, device.hwid, format_app_version()), bearer);
    EXPECT_EQ(a.status, 200) << a.detail;
    return a.body.value("challenge", "");
  }

  // The signature is passed in apart from the device, so a body can name one device and carry
  // another's signature.
  Json token_body(const TestDevice& device, const std::string& challenge, const std::string& signature,
                  const std::string& pack = "pack-1") {
    return game_token_body(challenge, device.id, device.public_key, signature, device.hwid, format_app_version(),
                           pack);
  }

  test::ServiceEnv env;
  service::StoredTokens tokens;
};

TEST_F(LaunchDeviceProofTest, TheLaunchersOwnProofIsAcceptedAndRecorded) {
  auto grant = obtain_game_token(env.app(), "pack-1");
  ASSERT_TRUE(grant) << grant.error();
  auto proof = obtain_launch_proof(env.app(), "pack-1", *grant);
  ASSERT_TRUE(proof) << proof.error();

  auto& state = env.service().state<devservice::LaunchState>();
  ASSERT_EQ(state.game_tokens().size(), 1u);
  EXPECT_EQ(state.game_tokens()[0].game_token, grant->game_token);
  EXPECT_EQ(state.game_tokens()[0].device_id, grant->device_id);
  EXPECT_EQ(state.game_tokens()[0].hwid_hash, grant->hwid_hash);
  ASSERT_EQ(state.launch_proofs().size(), 1u);
  EXPECT_EQ(state.launch_proofs()[0].launch_proof, *proof);
  ASSERT_EQ(state.challenges().size(), 1u);
  EXPECT_TRUE(state.challenges()[0].used);

  // The hardware-id hash and message are the same texts on both sides.
  auto body = env.service().requests("POST", kGameTokenPath).at(0).json().value();
  // The service's own function hashes the id and the key that was sent; a match with the
  // launcher's hash shows that both build it alike.
  EXPECT_EQ(devservice::expected_hwid_hash(grant->device_id, body["device_public_key"].get<std::string>()),
            grant->hwid_hash);
}

TEST_F(LaunchDeviceProofTest, RefusedProofs) {
  const TestDevice device("vn-device-a", 1);
  const TestDevice other("vn-device-b", 2);
  const TestDevice same_id_other_key("vn-device-a", 3);
  // Issued directly at the service, so the launcher stays signed in as "player" and only the
  // bearer passed to post() changes.
  const std::string admin = env.service().auth().issue("admin").access_token;

  struct Case {
    const char* name;
    // Runs in the loop below, not while the table is built. The cases share one service in table
    // order, so tokens granted and clock time added by one remain for those after it.
    std::function<Answer()> attempt;
    long status;
    const char* detail;
  } cases[] = {
      {"unknown challenge",
       [&] {
         return post(kGameTokenPath, token_body(device, "ch-made-up", device.sign("ch-made-up")), tokens.access_token);
       },
       403, "Unknown device challenge"},
      {"challenge spent",
       [&] {
         // The first use must succeed, otherwise the second could be refused for some other
         // reason.
         auto c = challenge_for(device, tokens.access_token);
         auto first = post(kGameTokenPath, token_body(device, c, device.sign(c)), tokens.access_token);
         EXPECT_EQ(first.status, 200) << first.detail;
         return post(kGameTokenPath, token_body(device, c, device.sign(c)), tokens.access_token);
       },
       403, "Device challenge already used"},
      {"failed attempt spends it too",
       [&] {
         // The first post is refused for its signature, yet uses up the challenge, so the correct
         // signature that follows comes too late.
         auto c = challenge_for(device, tokens.access_token);
         post(kGameTokenPath, token_body(device, c, other.sign(c)), tokens.access_token);
         return post(kGameTokenPath, token_body(device, c, device.sign(c)), tokens.access_token);
       },
       403, "Device challenge already used"},
      {"challenge expired",
       [&] {
         auto c = challenge_for(device, tokens.access_token);
         // Moves the service's clock instead of waiting. Later cases are not affected, as each
         // asks for its own challenge after the jump.
         env.service().advance_clock(std::chrono::seconds(61));
         return post(kGameTokenPath, token_body(device, c, device.sign(c)), tokens.access_token);
       },
       403, "Device challenge expired"},
      {"another device",
       [&] {
         auto c = challenge_for(device, tokens.access_token);
         // This proof is sound in itself, with its own id, key, hash and signature; only the
         // challenge belongs to someone else.
         return post(kGameTokenPath, token_body(other, c, other.sign(c)), tokens.access_token);
       },
       403, "Device challenge was issued to another device"},
      {"same id, another key",
       [&] {
         auto c = challenge_for(device, tokens.access_token);
         // The id alone is not enough: the key has to be the one the challenge was issued for.
         return post(kGameTokenPath, token_body(same_id_other_key, c, same_id_other_key.sign(c)), tokens.access_token);
       },
       403, "Device challenge was issued to another device"},
      {"another account",
       [&] {
         auto c = challenge_for(device, tokens.access_token);
         // The proof is right and only the bearer differs. The service answers with the same text
         // as for another device.
         return post(kGameTokenPath, token_body(device, c, device.sign(c)), admin);
       },
       403, "Device challenge was issued to another device"},
      {"signed by another key",
       [&] {
         auto c = challenge_for(device, tokens.access_token);
         return post(kGameTokenPath, token_body(device, c, other.sign(c)), tokens.access_token);
       },
       403, "Invalid device signature"},
      {"signed over another launcher version",
       [&] {
         auto c = challenge_for(device, tokens.access_token);
         // The body still reports the running version, so the message the service checks is not
         // the one signed.
         return post(kGameTokenPath, token_body(device, c, device.sign(c, "0.0.1")), tokens.access_token);
       },
       403, "Invalid device signature"},
      {"signature not base64",
       [&] {
         auto c = challenge_for(device, tokens.access_token);
         return post(kGameTokenPath, token_body(device, c, "not base64!"), tokens.access_token);
       },
       403, "Invalid device signature"},
      {"unknown pack",
       [&] {
         auto c = challenge_for(device, tokens.access_token);
         // The pack is not part of the signed message, so the signature holds and the refusal is
         // about the pack alone.
         return post(kGameTokenPath, token_body(device, c, device.sign(c), "no-such-pack"), tokens.access_token);
       },
       404, "Pack not found"},
      {"hwid of another key",
       [&] {
         // The challenge request itself is refused here, so the case never gets as far as a token.
         return post(kDeviceChallengePath,
                     device_challenge_body(device.id, device.public_key, other.hwid, format_app_version()),
                     tokens.access_token);
       },
       422, "hwid_hash does not match the device"},
      {"launch proof without a game token",
       [&] {
         // Uses the other device because the first was granted a token for pack-1 in the
         // "challenge spent" case and would be given a proof.
         return post(kLaunchProofPath, launch_proof_body(other.id, other.hwid, format_app_version(), "pack-1"),
                     tokens.access_token);
       },
       403, "No game session for this device and pack"},
      {"no bearer token",
       [&] { return post(kGameTokenPath, token_body(device, "c", device.sign("c")), ""); },
       401, "Not authenticated"},
  };
  for (const auto& c : cases) {
    Answer a = c.attempt();
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.detail;
    EXPECT_EQ(a.detail, c.detail) << c.name;
  }
  // Only the one good presentation got a token.
  EXPECT_EQ(env.service().state<devservice::LaunchState>().game_tokens().size(), 1u);
}

TEST_F(LaunchDeviceProofTest, LaunchProofOnlyForTheGrantedDeviceAndPack) {
  const TestDevice device("vn-device-a", 1);
  auto c = challenge_for(device, tokens.access_token);
  auto granted = post(kGameTokenPath, token_body(device, c, device.sign(c)), tokens.access_token);
  ASSERT_EQ(granted.status, 200) << granted.detail;

  // This request carries no signature or challenge; it rests on the game token granted just above.
  auto ok = post(kLaunchProofPath, launch_proof_body(device.id, device.hwid, format_app_version(), "pack-1"),
                 tokens.access_token);
  EXPECT_EQ(ok.status, 200) << ok.detail;
  EXPECT_THAT(ok.body.value("launch_proof", ""), ::testing::StartsWith("lp-"));

  // pack-2 is made known first, so the refusal is for the missing token and not for an unknown
  // pack.
  devservice::PackSpec second;
  second.id = "pack-2";
  env.service().state<devservice::PacksState>().put_pack(second);
  auto other_pack = post(kLaunchProofPath, launch_proof_body(device.id, device.hwid, format_app_version(), "pack-2"),
                         tokens.access_token);
  EXPECT_EQ(other_pack.status, 403);
}

}  // namespace
}  // namespace vm::game
