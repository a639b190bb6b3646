#pragma once
// SHA-256 and Ed25519 (OpenSSL libcrypto).
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/encoding.hpp"
#include "core/result.hpp"

namespace vm {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Streaming SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data);
  // Ends the hash; the object starts over afterwards.
  Sha256Digest final();
  std::string final_hex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

std::string sha256_hex(std::span<const std::uint8_t> data);
std::string sha256_hex(std::string_view data);

struct FileDigest {
  std::string hex;     // lower-case SHA-256
  std::uint64_t size;  // bytes hashed
};
// Hashes a file in 1 MiB chunks; the error names the path and the OS's reason.
Result<FileDigest> sha256_file(const std::filesystem::path& path);

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Seed = std::array<std::uint8_t, 32>;  // the private key (RFC 8032 seed)
using Ed25519Signature = std::array<std::uint8_t, 64>;

struct Ed25519KeyPair {
  Ed25519Seed private_key;
  Ed25519PublicKey public_key;
};

// false also when the key is not 32 or the signature not 64 bytes.
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);
Result<Ed25519KeyPair> ed25519_generate();
// The private key is the 32-byte seed; another length is an error.
Result<Ed25519Signature> ed25519_sign(std::span<const std::uint8_t> private_key,
                                      std::span<const std::uint8_t> message);
Result<Ed25519PublicKey> ed25519_public_from_private(std::span<const std::uint8_t> private_key);

}  // namespace vm
