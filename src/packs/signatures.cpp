/*
 * Rebuilds, from the parsed manifest records, the exact text a signature was made over, and checks
 * an Ed25519 signature against it. The two manifest-level checks choose a version by which
 * signature is present, the text builders turn each record into one line and sort the lines, and
 * verify_text does the decoding and the check itself. Each step answers with its own message, so a
 * malformed signature, an unusable key and a mismatch can be told apart. No state is kept between
 * calls.
 */
#include "packs/signatures.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <openssl/bn.h>

#include "core/build_config.hpp"
#include "core/crypto.hpp"
#include "packs/fingerprints.hpp"

namespace vm::packs {
namespace {

// One set of messages per signed list, which lets verify_text serve both. `missing` is answered by
// the callers, since verify_text is only reached once there is a signature to check.
struct Texts {
  const char* missing;
  const char* format;
  const char* length;
  const char* invalid;
};

constexpr Texts kFileTexts{
    "Сервер не предоставил подпись манифеста. Обновите сервер.",
    "Невалидный формат подписи манифеста",
    "Невалидная подпись манифеста (неверная длина)",
    "Подпись манифеста невалидна! Возможна подмена данных.",
};
constexpr Texts kShardTexts{
    "Сервер не предоставил подпись asset shard.",
    "Невалидный формат подписи asset shard",
    "Невалидная подпись asset shard (неверная длина)",
    "Подпись asset shard невалидна! Возможна подмена данных.",
};
// Shared by both lists, because a bad key says nothing about the list being checked.
constexpr const char* kKeyUnusable = "Ошибка инициализации публичного ключа";

struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxDeleter {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// Whether the 32 bytes decode to a point of the Ed25519 curve (RFC 8032
// 5.1.3): x^2 = (y^2 - 1) / (d y^2 + 1) must have a root, and x = 0 must not
// carry the sign bit. OpenSSL only finds a bad key when it verifies, where it
// looks like a bad signature.
bool is_curve_point(const std::array<std::uint8_t, 32>& key) {
  // The encoding is little-endian, so byte 31 is the most significant one. Its top bit is the sign
  // of x and has to be cleared to leave the 255-bit y.
  std::array<std::uint8_t, 32> y_bytes = key;
  bool sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;
  std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_new());
  Bn p(BN_new()), y(BN_lebin2bn(y_bytes.data(), 32, nullptr)), one(BN_new()), d(BN_new()), t(BN_new()), y2(BN_new()),
      u(BN_new()), v(BN_new()), w(BN_new()), e(BN_new());
  // A failed allocation also ends as "not a point", so the caller reports the key as unusable
  // rather than the signature as wrong.
  if (!ctx || !p || !y || !one || !d || !t || !y2 || !u || !v || !w || !e) return false;
  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  bool ok = BN_set_word(one.get(), 1) && BN_set_bit(p.get(), 255) && BN_sub_word(p.get(), 19) &&
            BN_set_word(t.get(), 121666) && BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get()) &&
            BN_set_word(d.get(), 121665) && BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get()) &&
            BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get()) &&
            BN_nnmod(y.get(), y.get(), p.get(), ctx.get()) && BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) &&
            BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get()) &&
            BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) &&
            BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());
  // By now u = y^2 - 1 and v = d y^2 + 1, both mod p. v is inverted next, and zero has no inverse.
  if (!ok || BN_is_zero(v.get())) return false;
  if (!BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get()) ||
      !BN_mod_mul(w.get(), u.get(), t.get(), p.get(), ctx.get()))
    return false;
  // Zero needs its own branch: it is a square, yet raising it to (p-1)/2 gives 0, not 1, so the
  // test below would refuse it. With y = 1, for example, u and w are 0, x is 0, and only a clear
  // sign bit is valid.
  if (BN_is_zero(w.get())) return !sign;
  // Euler's criterion: w is a square when w^((p-1)/2) = 1.
  if (!BN_sub(e.get(), p.get(), one.get()) || !BN_rshift1(e.get(), e.get()) ||
      !BN_mod_exp(t.get(), w.get(), e.get(), p.get(), ctx.get()))
    return false;
  return BN_is_one(t.get());
}

const char* bit(bool b) { return b ? "1" : "0"; }

// Checks run from the signature's form to its length, then the key, then the signature itself; the
// first that fails decides the message.
Status verify_text(std::string_view message, std::string_view signature, const VerifyingKey& key, const Texts& texts) {
  if (signature.size() % 2 != 0) return fail_text(texts.format);
  auto sig = decode_hex(signature);
  if (!sig) return fail_text(texts.format);
  // 64 bytes means 128 hex digits. The fixed-size span built further down relies on this check.
  if (sig->size() != 64) return fail_text(texts.length);
  auto key_bytes = decode_hex(key.hex);
  if (!key_bytes || key_bytes->size() != 32) return fail_text(kKeyUnusable);
  std::array<std::uint8_t, 32> pub{};
  std::copy(key_bytes->begin(), key_bytes->end(), pub.begin());
  // With the key already ruled out as a cause, a false result from ed25519_verify can be reported
  // as a signature mismatch.
  if (!is_curve_point(pub)) return fail_text(kKeyUnusable);
  std::span<const std::uint8_t, 64> sig_span(sig->data(), 64);
  std::span<const std::uint8_t> msg(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  if (!ed25519_verify(pub, msg, sig_span)) return fail_text(texts.invalid);
  return {};
}

}  // namespace

VerifyingKey build_verifying_key() { return VerifyingKey{build::kManifestVerifyingKey}; }

std::optional<Bytes> decode_hex(std::string_view text) { return hex_decode(text); }

// Any version other than 2 produces the version 1 lines. Sorting makes the text independent of the
// order of files in the manifest.
std::string signed_file_text(const std::vector<PackFile>& files, int version) {
  std::vector<std::string> lines;
  lines.reserve(files.size());
  for (const auto& f : files) lines.push_back(version == 2 ? manifest_line(f) : asset_line(f));
  return join_sorted_lines(std::move(lines));
}

// Takes the paths by value, so sorting leaves the shard's own list as it was. The output has no
// spaces: the paths b and a give ["a","b"].
std::string canonical_path_array(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ',';
    out += '"';
    // Read as unsigned so that UTF-8 bytes from 128 up are copied through unchanged. As negative
    // chars they would pass the `c < 32` test and be escaped.
    for (unsigned char c : paths[i]) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case 8:
          out += "\\b";
          break;
        case 9:
          out += "\\t";
          break;
        case 10:
          out += "\\n";
          break;
        case 12:
          out += "\\f";
          break;
        case 13:
          out += "\\r";
          break;
        default:
          if (c < 32)
            out += fmt::format("\\u00{:02x}", c);
          else
            out += static_cast<char>(c);
      }
    }
    out += '"';
  }
  out += ']';
  return out;
}

// The field order, the colons and the 1/0 spelling of requires_auth are part of what was signed;
// changing any of them makes existing signatures fail.
Result<std::string> signed_shard_text(const std::vector<AssetShard>& shards, int version) {
  std::vector<std::string> lines;
  lines.reserve(shards.size());
  for (const auto& s : shards) {
    if (version == 2) {
      lines.push_back(fmt::format("{}:{}:{}:{}:{}:{}:{}:{}:{}:{}:{}:{}", s.kind, s.path_prefix, s.sha256, s.size,
                                  s.file_count, s.files_fingerprint, s.part_index, s.part_count, s.group_fingerprint,
                                  canonical_path_array(s.file_paths), bit(s.requires_auth), s.download_url));
    } else {
      lines.push_back(fmt::format("{}:{}:{}:{}:{}:{}:{}:{}", s.kind, s.path_prefix, s.sha256, s.size, s.file_count,
                                  s.files_fingerprint, bit(s.requires_auth), s.download_url));
    }
  }
  return join_sorted_lines(std::move(lines));
}

Status verify_signed_file_lines(const std::vector<PackFile>& files, std::string_view signature, int version,
                                const VerifyingKey& key) {
  return verify_text(signed_file_text(files, version), signature, key, kFileTexts);
}

Status verify_pack_manifest_signature(const PackManifest& manifest, const VerifyingKey& key) {
  // A version 2 signature that fails is final: version 1 is not tried then.
  if (manifest.signature_v2 && !manifest.signature_v2->empty())
    return verify_signed_file_lines(manifest.files, *manifest.signature_v2, 2, key);
  // An empty signature string counts as absent, so an empty version 2 value still leads here.
  if (manifest.signature && !manifest.signature->empty())
    return verify_signed_file_lines(manifest.files, *manifest.signature, 1, key);
  return fail_text(kFileTexts.missing);
}

Status verify_asset_shards_signature(const PackManifest& manifest, const VerifyingKey& key) {
  // With no shards there is nothing to vouch for, so the check passes even without a signature.
  if (manifest.asset_shards.empty()) return {};
  int version = 0;
  const std::string* signature = nullptr;
  if (!manifest.asset_shards_signature_v2.empty()) {
    version = 2;
    signature = &manifest.asset_shards_signature_v2;
  } else if (!manifest.asset_shards_signature.empty()) {
    version = 1;
    signature = &manifest.asset_shards_signature;
  } else {
    return fail_text(kShardTexts.missing);
  }
  auto text = signed_shard_text(manifest.asset_shards, version);
  // An error from building the text is passed on as it is, not turned into a signature message.
  if (!text) return std::move(text).take_error();
  return verify_text(*text, *signature, key, kShardTexts);
}

}  // namespace vm::packs
