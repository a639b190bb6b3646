// The device challenge, game token and launch proof requests against a
// service on loopback that checks the device proof for real.
#include "game/launch_proofs.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/encoding.hpp"
#include "core/settings_store.hpp"
#include "core/version.hpp"
#include "game/device_identity.hpp"
#include "platform/credentials.hpp"
#include "service/api_routes.hpp"
#include "loopback_service.hpp"
#include "support/headless_app.hpp"

namespace vm::game {
namespace {

// Runs obtain_game_token and obtain_launch_proof through an application handle whose credentials
// live in memory and whose API points at a local HTTP server. The fixture stores a session, a
// fixed signing seed and a device id before each test, so the expected key, hash and signature can
// be worked out here and compared with what was sent. A test registers its handlers first, then
// asks for a grant and, where it goes that far, hands the grant to the launch proof request. The
// server records requests in arrival order, and the tests read them back once the calls have
// returned.
class MemoryCredentials : public platform::CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view account) override {
    std::lock_guard lock(mu_);
    auto it = entries_.find(std::string(account));
    // An absent account is a successful read of an empty optional, which keeps "nothing stored"
    // apart from a store that failed.
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  Status write(std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mu_);
    entries_[std::string(account)] = std::string(secret);
    return {};
  }
  Result<bool> remove(std::string_view account) override {
    std::lock_guard lock(mu_);
    // erase counts 0 or 1 here, so removing an absent account succeeds with false instead of an
    // error.
    return entries_.erase(std::string(account)) > 0;
  }

 private:
  // Held for the whole of each method; read hands out a copy, so no caller keeps a reference into
  // the map after the lock is released.
  std::mutex mu_;
  std::map<std::string, std::string> entries_;
};

void answer_json(httplib::Response& res, int status, const std::string& body) {
  test::LoopbackService::answer_json(res, status, body);
}

// The span does not own its bytes: the string behind the view must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A fixed device: its seed, the id in the settings, the derived values.
const Bytes kSeed(32, 0x42);

class LaunchProofsTest : public ::testing::Test {
 protected:
  LaunchProofsTest() : api_(service_) {
    app_.handle().credentials = &credentials_;
    app_.handle().api = &api_.api();
    // EXPECT, not ASSERT: a fatal assertion returns from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(credentials_.write("auth_tokens", R"({"access_token":"at-1","refresh_token":"rt-1"})"));
    EXPECT_TRUE(credentials_.write("device_signing_key_v1", base64_encode(kSeed)));
    (*open_settings_store(app_.handle()))->set("device_id", "vn-fixed");
    public_key_ = base64_encode(ed25519_public_from_private(kSeed).value());
    // The hash covers the base64 text of the key, not its raw bytes, and each of the three lines
    // ends in a newline, the last one included. Any change to this layout gives another id.
    hwid_ = "sha256:" + sha256_hex(fmt::format("vornmarch-device-hwid-v01\ndevice_id:vn-fixed\npublic_key:{}\n",
                                               public_key_));
  }

  // Checks the proof the way the service does.
  bool proof_verifies(const Json& body, const std::string& challenge) {
    // The message is rebuilt from the fields that arrived, so a field altered after signing fails
    // the check. The challenge comes from the caller, not from the body.
    std::string message = fmt::format("vornmarch-device-proof-v01\ndevice={}\nhwid={}\nlauncher={}\nchallenge={}\n",
                                      body["device_id"].get<std::string>(), body["hwid_hash"].get<std::string>(),
                                      body["launcher_version"].get<std::string>(), challenge);
    // The key is taken from the same body, so a device with a newly made key can be checked
    // without registering it first.
    auto key = base64_decode(body["device_public_key"].get<std::string>());
    auto signature = base64_decode(body["device_signature"].get<std::string>());
    // Both decodes must succeed before either result is dereferenced; malformed base64 counts as a
    // failed proof.
    return key && signature && ed25519_verify(*key, bytes_of(message), *signature);
  }

  // Declared before api_, which takes its base address from this service while it is being
  // constructed.
  test::LoopbackService service_;
  test::LoopbackApi api_;
  test::HeadlessApp app_;
  MemoryCredentials credentials_;
  std::string public_key_;
  std::string hwid_;
};

TEST_F(LaunchProofsTest, ChallengeSignedProofGameTokenAndLaunchProof) {
  // The spaces belong to the value: trimming them would change both the echoed challenge and the
  // signed message, and the handler below would answer 403.
  const std::string challenge = "  chal-1 ";
  service_.on("POST", "/launcher/device-challenge", [&](const httplib::Request&, httplib::Response& res) {
    answer_json(res, 200, R"({"challenge":"  chal-1 ","expires_in":60})");
  });
  service_.on("POST", "/launcher/game-token", [&](const httplib::Request& req, httplib::Response& res) {
    auto body = Json::parse(req.body);
    if (body["device_challenge"] != challenge || !proof_verifies(body, challenge)) {
      answer_json(res, 403, R"({"detail":"bad proof"})");
      return;
    }
    answer_json(res, 200, R"({"game_token":"gt-1"})");
  });
  service_.on("POST", "/launcher/launch-proof", [&](const httplib::Request&, httplib::Response& res) {
    // The answer is an array holding one string, and it is read by position; the failure table
    // below uses the object form with a launch_proof member.
    answer_json(res, 200, R"(["proof-1"])");
  });

  auto grant = obtain_game_token(app_.handle(), "pack-1");
  ASSERT_TRUE(grant) << grant.error();
  EXPECT_EQ(grant->game_token, "gt-1");
  EXPECT_EQ(grant->device_id, "vn-fixed");
  EXPECT_EQ(grant->hwid_hash, hwid_);
  EXPECT_EQ(grant->launcher_version, format_app_version());

  // The grant carries the device id, hash and version into this request, whose body has no key or
  // signature.
  auto proof = obtain_launch_proof(app_.handle(), "pack-1", *grant);
  ASSERT_TRUE(proof) << proof.error();
  EXPECT_EQ(*proof, "proof-1");

  const std::string version = format_app_version();
  const std::string message =
      fmt::format("vornmarch-device-proof-v01\ndevice=vn-fixed\nhwid={}\nlauncher={}\nchallenge={}\n", hwid_,
                  version, challenge);
  // Ed25519 signatures are deterministic, so the one made here must equal the one sent, character
  // for character.
  const std::string signature = base64_encode(ed25519_sign(kSeed, bytes_of(message)).value());

  auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/api/v1/launcher/device-challenge");
  // Bodies are compared as text, which fixes the member order (alphabetical) and the absence of
  // whitespace. Doubled braces are fmt's escape for single ones.
  EXPECT_EQ(requests[0].body,
            fmt::format(R"({{"device_id":"vn-fixed","device_public_key":"{}","hwid_hash":"{}","launcher_version":"{}"}})",
                        public_key_, hwid_, version));
  EXPECT_EQ(requests[1].path, "/api/v1/launcher/game-token");
  EXPECT_EQ(requests[1].body,
            fmt::format(R"({{"device_challenge":"  chal-1 ","device_id":"vn-fixed","device_public_key":"{}",)"
                        R"("device_signature":"{}","hwid_hash":"{}","launcher_version":"{}","pack_id":"pack-1"}})",
                        public_key_, signature, hwid_, version));
  EXPECT_EQ(requests[2].path, "/api/v1/launcher/launch-proof");
  EXPECT_EQ(requests[2].body,
            fmt::format(R"({{"device_id":"vn-fixed","hwid_hash":"{}","launcher_version":"{}","pack_id":"pack-1"}})",
                        hwid_, version));
  for (const auto& r : requests) EXPECT_EQ(r.authorization, "Bearer at-1");
}

TEST_F(LaunchProofsTest, EachRequestsFailureHasItsOwnText) {
  struct Case {
    const char* route;
    int status;
    const char* body;
    const char* text;
  } cases[] = {
      {"/launcher/device-challenge", 200, R"({"other":1})",
       "Device challenge network error: device challenge JSON/body decode error: missing field `challenge`"},
      {"/launcher/device-challenge", 429, R"({"detail":"slow down"})",
       "Device challenge network error: device challenge failed (429): slow down"},
      {"/launcher/game-token", 403, R"({"detail":"challenge expired"})",
       "Game session network error: request game token failed (403): challenge expired"},
      {"/launcher/game-token", 200, R"({"token":"g"})",
       "Game session network error: request game token JSON/body decode error: missing field `game_token`"},
      {"/launcher/launch-proof", 500, R"(boom)", "Launch proof network error: request launch proof failed (500): boom"},
  };
  // Each row starts from three working routes and then replaces one, since a later registration
  // for the same path wins. With the game-token 403 row, the challenge succeeds, the grant fails
  // and the launch proof is not requested; with the launch-proof 500 row, the grant succeeds and
  // the plain body "boom" becomes the detail.
  for (const auto& c : cases) {
    service_.on("POST", "/launcher/device-challenge",
                [](const httplib::Request&, httplib::Response& res) { answer_json(res, 200, R"({"challenge":"c"})"); });
    service_.on("POST", "/launcher/game-token",
                [](const httplib::Request&, httplib::Response& res) { answer_json(res, 200, R"({"game_token":"g"})"); });
    service_.on("POST", "/launcher/launch-proof", [](const httplib::Request&, httplib::Response& res) {
      answer_json(res, 200, R"({"launch_proof":"p"})");
    });
    // The handler holds a reference to the current row; both calls below finish within this
    // iteration, and the next one registers the routes anew before calling.
    service_.on("POST", c.route, [&](const httplib::Request&, httplib::Response& res) { answer_json(res, c.status, c.body); });

    auto grant = obtain_game_token(app_.handle(), "pack-1");
    std::string text;
    if (!grant) {
      text = grant.error();
    } else {
      auto proof = obtain_launch_proof(app_.handle(), "pack-1", *grant);
      // An unexpected success becomes a text that matches no row, so it fails the comparison
      // below.
      text = proof ? std::string("success") : proof.error();
    }
    EXPECT_EQ(text, c.text) << c.route << " " << c.status;
  }
}

TEST_F(LaunchProofsTest, NoSessionMeansNoRequest) {
  ASSERT_TRUE(credentials_.remove("auth_tokens"));
  auto grant = obtain_game_token(app_.handle(), "pack-1");
  ASSERT_FALSE(grant);
  // rfind with position 0 is a prefix test: only the start of the message is fixed, and its tail
  // may vary.
  EXPECT_EQ(grant.error().rfind("No stored launcher session: ", 0), 0u) << grant.error();
  // The stored session is needed before the first request, so not even a challenge is asked for.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(LaunchProofsTest, ANewDeviceGetsAKeyAndIdThatTheNextLaunchReuses) {
  ASSERT_TRUE(credentials_.remove("device_signing_key_v1"));
  (*open_settings_store(app_.handle()))->remove("device_id");
  service_.on("POST", "/launcher/device-challenge",
              [](const httplib::Request&, httplib::Response& res) { answer_json(res, 200, R"({"challenge":"c"})"); });
  service_.on("POST", "/launcher/game-token", [&](const httplib::Request& req, httplib::Response& res) {
    // Only the status tells a good proof from a bad one; the body is the same for both, so a
    // failed check surfaces as a refused grant.
    answer_json(res, proof_verifies(Json::parse(req.body), "c") ? 200 : 403, R"({"game_token":"g"})");
  });

  auto first = obtain_game_token(app_.handle(), "pack-1");
  ASSERT_TRUE(first) << first.error();
  // Nothing is reset between the two calls, so this one has to find the key and id the first call
  // stored.
  auto second = obtain_game_token(app_.handle(), "pack-1");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->device_id, second->device_id);
  EXPECT_EQ(first->hwid_hash, second->hwid_hash);

  auto requests = service_.requests();
  // Two requests per grant: challenges at 0 and 2, game tokens at 1 and 3. Equal public keys in
  // the two challenges show that the second grant did not generate a new key.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(Json::parse(requests[0].body)["device_public_key"], Json::parse(requests[2].body)["device_public_key"]);
}

}  // namespace
}  // namespace vm::game
