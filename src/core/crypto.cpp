/*
 * Wraps OpenSSL's SHA-256 and Ed25519. Data to hash goes through a Sha256 object, in one piece or
 * file chunk by chunk, and the helpers return the digest as lower-case hex. Ed25519 keys are raw
 * bytes, and the public key is derived from the 32-byte private one. Signing and derivation report
 * failures as errors, verification turns them into false, and a failing digest call aborts.
 */
#include "core/crypto.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "core/random.hpp"

namespace vm {
namespace {

std::string openssl_error(const char* what) {
  // Takes the oldest queued error, then empties this thread's queue so leftovers are not blamed on
  // a later call. If nothing is queued, `what` is returned alone.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return fmt::format("{}: {}", what, buf);
}

// Digest calls on a live SHA-256 context fail only on allocation failure.
[[noreturn]] void digest_failed() {
  std::fprintf(stderr, "SHA-256 failed: %s\n", openssl_error("EVP digest").c_str());
  std::abort();
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// The raw private key is the 32-byte seed, not the 64-byte seed and public key form some libraries
// use. Null means a wrong length or an OpenSSL failure.
PkeyPtr private_key_from_seed(std::span<const std::uint8_t> seed) {
  if (seed.size() != 32) return nullptr;
  return PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

}  // namespace

struct Sha256::Ctx {
  MdCtxPtr md{EVP_MD_CTX_new()};
  // Serves both the first use and the restart in final(), reusing the same context.
  void init() {
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) digest_failed();
  }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) { ctx_->init(); }
Sha256::~Sha256() = default;
// A moved-from object has lost its context: only destroy it or assign to it.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
  // An empty span may hold a null pointer; skipping it leaves the digest unchanged.
  if (data.empty()) return;
  if (EVP_DigestUpdate(ctx_->md.get(), data.data(), data.size()) != 1) digest_failed();
}

void Sha256::update(std::string_view data) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Sha256Digest Sha256::final() {
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_->md.get(), out.data(), &len) != 1 || len != out.size()) digest_failed();
  // Makes the object ready for a new message: calling final() again straight away gives the digest
  // of empty input.
  ctx_->init();
  return out;
}

std::string Sha256::final_hex() {
  auto d = final();
  return hex_lower(d);
}

std::string sha256_hex(std::span<const std::uint8_t> data) {
  Sha256 h;
  h.update(data);
  return h.final_hex();
}

std::string sha256_hex(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.final_hex();
}

Result<FileDigest> sha256_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("{}: {}", path.string(), std::strerror(errno));
  // The 1 MiB buffer keeps memory use independent of the file's size. A 2.5 MiB file takes at
  // least three reads with data, and `size` ends at 2621440, the count of bytes actually hashed.
  std::vector<std::uint8_t> buf(1 << 20);
  Sha256 h;
  std::uint64_t size = 0;
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close() may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail("{}: {}", path.string(), std::strerror(err));
    }
    if (n == 0) break;
    h.update(std::span(buf.data(), static_cast<std::size_t>(n)));
    size += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return FileDigest{h.final_hex(), size};
}

bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // Ed25519 does its own hashing, so the digest type is null and the whole message goes in with
  // one call. A malformed key and a wrong signature both give false.
  bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  // A rejected signature can leave queued errors, which openssl_error would otherwise attach to a
  // later, unrelated failure.
  ERR_clear_error();
  return ok;
}

Result<Ed25519KeyPair> ed25519_generate() {
  auto seed = random_bytes(32);
  if (!seed) return std::move(seed).take_error();
  Ed25519KeyPair pair{};
  std::memcpy(pair.private_key.data(), seed->data(), 32);
  auto pub = ed25519_public_from_private(pair.private_key);
  if (!pub) return std::move(pub).take_error();
  pair.public_key = *pub;
  return pair;
}

Result<Ed25519Signature> ed25519_sign(std::span<const std::uint8_t> private_key,
                                      std::span<const std::uint8_t> message) {
  if (private_key.size() != 32) return fail_text("Ed25519 private key must be 32 bytes");
  PkeyPtr key = private_key_from_seed(private_key);
  if (!key) return fail_text(openssl_error("Ed25519 key"));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  Ed25519Signature sig{};
  // Goes in as the buffer's capacity and comes back as the bytes written, which must fill the
  // signature exactly.
  std::size_t len = sig.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 || len != sig.size())
    return fail_text(openssl_error("Ed25519 sign"));
  return sig;
}

// ed25519_generate derives its public key here too, so the same private key gives the same public
// key in both places.
Result<Ed25519PublicKey> ed25519_public_from_private(std::span<const std::uint8_t> private_key) {
  if (private_key.size() != 32) return fail_text("Ed25519 private key must be 32 bytes");
  PkeyPtr key = private_key_from_seed(private_key);
  if (!key) return fail_text(openssl_error("Ed25519 key"));
  Ed25519PublicKey pub{};
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size())
    return fail_text(openssl_error("Ed25519 public key"));
  return pub;
}

}  // namespace vm
