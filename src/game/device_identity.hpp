#pragma once
// The identity this computer proves to the service before a game starts: an
// Ed25519 key whose seed lives in the credential store, a device id kept in
// the settings, the hash binding the two, and the signed proof message.
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/crypto.hpp"
#include "core/result.hpp"

namespace vm::game {

inline constexpr const char* kDeviceKeyAccount = "device_signing_key_v1";
inline constexpr const char* kDeviceIdKey = "device_id";
// The first lines of the two texts; the service uses the same.
inline constexpr std::string_view kHwidLabel = "vornmarch-device-hwid-v01";    // 25 characters
inline constexpr std::string_view kProofLabel = "vornmarch-device-proof-v01";  // 26 characters

// The secret of `account`; none when the store has no such entry. Any other
// failure is the credential store's text.
Result<std::optional<std::string>> load_vault_secret(AppHandle& app, std::string_view account);
// "Refusing to store empty secret for {}" for a blank text; "Credential vault
// save error for {}: {}" when the store refuses.
Status store_vault_secret(AppHandle& app, std::string_view account, std::string_view secret);

// The device signing key. The seed is wiped when the object goes away.
class DeviceKey {
 public:
  DeviceKey(const Ed25519Seed& seed, const Ed25519PublicKey& public_key);
  ~DeviceKey();
  DeviceKey(DeviceKey&& other) noexcept;
  DeviceKey& operator=(DeviceKey&&) = delete;
  DeviceKey(const DeviceKey&) = delete;
  DeviceKey& operator=(const DeviceKey&) = delete;

  // device_public_key: standard base64 with padding (44 characters).
  const std::string& public_key_base64() const { return public_key_base64_; }
  // The 64-byte signature in standard base64 with padding (88 characters).
  Result<std::string> sign_base64(std::string_view message) const;
  void wipe();

 private:
  Ed25519Seed seed_;
  std::string public_key_base64_;
};

// The stored key, or a new one made and stored when the store has no entry
// for it. A stored key that cannot be read for another reason ends with the
// store's text and is never replaced; one that does not decode gives "Invalid
// stored device key: {}" or "Invalid stored device key length".
Result<DeviceKey> load_or_create_device_key(AppHandle& app);

// The stored "device_id" string as it is, or a new "vn-" id stored in its
// place. "Store error: {}", "Device id random error: {}", "Store save error: {}".
Result<std::string> load_or_create_device_id(AppHandle& app);

// "sha256:" and the SHA-256 (lower-case hex) of the label line, the device id
// and public key lines.
std::string compute_hwid_hash(std::string_view device_id, std::string_view device_public_key);
// The five lines the device key signs.
std::string device_proof_message(std::string_view device_id, std::string_view hwid_hash,
                                 std::string_view launcher_version, std::string_view challenge);

}  // namespace vm::game
