/*
 * Supplies the parts of the device proof. load_or_create_device_key reads the seed from the vault,
 * or makes and stores one, and derives the public key from it; load_or_create_device_id does the
 * like for the id in the settings. With both at hand, compute_hwid_hash ties id and public key
 * together, device_proof_message places that hash beside the challenge, and DeviceKey signs the
 * text.
 */
#include "game/device_identity.hpp"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "core/random.hpp"
#include "core/settings_store.hpp"
#include "core/text.hpp"
#include "service/token_vault.hpp"

namespace vm::game {
namespace {

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to be
// freed. The size is passed as a byte count, so the elements must be single bytes.
template <typename Container>
void cleanse(Container& c) {
  if (!c.empty()) OPENSSL_cleanse(c.data(), c.size());
}

bool is_base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Why a text that the strict decoder refused is not canonical padded base64.
std::string base64_problem(std::string_view text) {
  // Drops at most two trailing "=", so a third one is met by the loop: "A===" leaves "A=" and
  // gives "Invalid padding".
  std::size_t data_end = text.size();
  while (data_end > 0 && text.size() - data_end < 2 && text[data_end - 1] == '=') --data_end;
  for (std::size_t i = 0; i < data_end; ++i) {
    if (text[i] == '=') return "Invalid padding";
    if (!is_base64_symbol(text[i]))
      return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<unsigned char>(text[i])), i);
  }
  if (text.size() % 4 != 0) return "Invalid input length";
  // Only an empty text gets here with no data; returning now keeps data_end - 1 below from
  // wrapping around.
  if (data_end == 0) return "Invalid padding";
  // Symbols and length are right, so what remains is a last symbol with unused bits set: "QQ==" is
  // canonical, while "QR==" gives symbol 82, offset 1.
  return fmt::format("Invalid last symbol {}, offset {}.",
                     static_cast<unsigned>(static_cast<unsigned char>(text[data_end - 1])), data_end - 1);
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result<std::optional<std::string>> load_vault_secret(AppHandle& app, std::string_view account) {
  auto entry = service::open_vault_entry(app, account);
  if (!entry) return std::move(entry).take_error();
  return entry->read();
}

Status store_vault_secret(AppHandle& app, std::string_view account, std::string_view secret) {
  // Checked before the vault is opened, so a blank secret cannot overwrite a stored one.
  if (is_blank(secret)) return fail("Refusing to store empty secret for {}", account);
  auto entry = service::open_vault_entry(app, account);
  if (!entry) return std::move(entry).take_error();
  auto written = entry->write(secret);
  if (!written) return fail("Credential vault save error for {}: {}", account, written.error());
  return {};
}

DeviceKey::DeviceKey(const Ed25519Seed& seed, const Ed25519PublicKey& public_key)
    : seed_(seed), public_key_base64_(base64_encode(public_key)) {}

DeviceKey::~DeviceKey() { wipe(); }

DeviceKey::DeviceKey(DeviceKey&& other) noexcept
    : seed_(other.seed_), public_key_base64_(std::move(other.public_key_base64_)) {
  // The seed was copied, not moved, so the source must be wiped or a second copy would stay in
  // memory.
  other.wipe();
}

// Clears the seed but leaves the public key text, so sign before calling this.
void DeviceKey::wipe() { OPENSSL_cleanse(seed_.data(), seed_.size()); }

Result<std::string> DeviceKey::sign_base64(std::string_view message) const {
  auto signature = ed25519_sign(seed_, as_bytes(message));
  if (!signature) return std::move(signature).take_error();
  return base64_encode(*signature);
}

Result<DeviceKey> load_or_create_device_key(AppHandle& app) {
  auto stored = load_vault_secret(app, kDeviceKeyAccount);
  // Only a store that plainly has no key gets a new one; any other failure
  // must not replace the identity this device has proved so far.
  if (!stored) return std::move(stored).take_error();

  Ed25519Seed seed{};
  if (stored->has_value()) {
    // A reference, so that the cleansing below overwrites the loaded text itself and not a copy.
    std::string& text = **stored;
    auto decoded = base64_decode(trim_unicode(text));
    if (!decoded) {
      // The reason is worked out before the text is cleansed, as it is read from that text.
      std::string problem = base64_problem(trim_unicode(text));
      cleanse(text);
      return fail("Invalid stored device key: {}", problem);
    }
    cleanse(text);
    // Must come before the copy, which would write past the end of the seed if the decoded key
    // were longer.
    if (decoded->size() != seed.size()) {
      cleanse(*decoded);
      return fail_text("Invalid stored device key length");
    }
    std::copy(decoded->begin(), decoded->end(), seed.begin());
    cleanse(*decoded);
  } else {
    auto fresh = random_bytes(seed.size());
    if (!fresh) return fail("Device key random error: {}", fresh.error());
    std::copy(fresh->begin(), fresh->end(), seed.begin());
    cleanse(*fresh);
    std::string encoded = base64_encode(seed);
    // Stored before it is used: if saving fails the new key is dropped, so the caller never gets
    // one that the next start could not load.
    auto saved = store_vault_secret(app, kDeviceKeyAccount, encoded);
    cleanse(encoded);
    if (!saved) {
      OPENSSL_cleanse(seed.data(), seed.size());
      return std::move(saved).take_error();
    }
  }

  auto public_key = ed25519_public_from_private(seed);
  if (!public_key) {
    OPENSSL_cleanse(seed.data(), seed.size());
    return std::move(public_key).take_error();
  }
  DeviceKey key(seed, *public_key);
  // The key object holds its own copy of the seed by now.
  OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

Result<std::string> load_or_create_device_id(AppHandle& app) {
  auto store = open_settings_store(app);
  if (!store) return fail("Store error: {}", store.error());
  // A value that is not a string counts as missing and is replaced below.
  if (auto stored = (*store)->get(kDeviceIdKey); stored && stored->is_string()) return stored->get<std::string>();

  auto bytes = random_bytes(24);
  if (!bytes) return fail("Device id random error: {}", bytes.error());
  // 24 bytes make 32 base64url characters, so a new id has 35 with its prefix.
  std::string id = "vn-" + base64url_encode_nopad(*bytes);
  auto saved = (*store)->transact([&](Json& object) { object[kDeviceIdKey] = id; });
  if (!saved) return fail("Store save error: {}", saved.error());
  return id;
}

std::string compute_hwid_hash(std::string_view device_id, std::string_view device_public_key) {
  // Line ends and field names are hashed too, so changing any of them changes the hash of every
  // device.
  std::string text = fmt::format("{}\ndevice_id:{}\npublic_key:{}\n", kHwidLabel, device_id, device_public_key);
  return "sha256:" + sha256_hex(text);
}

std::string device_proof_message(std::string_view device_id, std::string_view hwid_hash,
                                 std::string_view launcher_version, std::string_view challenge) {
  return fmt::format("{}\ndevice={}\nhwid={}\nlauncher={}\nchallenge={}\n", kProofLabel, device_id, hwid_hash,
                     launcher_version, challenge);
}

}  // namespace vm::game
