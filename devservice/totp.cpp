/*
 * Computes time-based one-time codes and checks a given code against them. The secret is decoded
 * to raw key bytes, the time becomes a step counter, and the HMAC of that counter is cut down to
 * six digits.
 */
#include "devservice/totp.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fmt/format.h>

#include <vector>

namespace vm::devservice {
namespace {

std::optional<std::vector<unsigned char>> base32_decode(std::string_view text) {
  std::vector<unsigned char> out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=' || c == ' ') continue;
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a';
    else if (c >= '2' && c <= '7') v = c - '2' + 26;
    else return std::nullopt;
    buffer = (buffer << 5) | static_cast<unsigned>(v);
    bits += 5;
    // Fewer than 8 bits stay pending between characters. "MY" gives 12 and 24, so the buffer is
    // 408 with 10 bits; 408 >> 2 yields byte 102, and the last 2 bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> totp_code(std::string_view base32_secret, std::int64_t unix_seconds) {
  auto key = base32_decode(base32_secret);
  if (!key || key->empty()) return std::nullopt;
  std::uint64_t step = static_cast<std::uint64_t>(unix_seconds < 0 ? 0 : unix_seconds) / 30;
  unsigned char counter[8];
  for (int i = 7; i >= 0; --i) {
    counter[i] = static_cast<unsigned char>(step & 0xFF);
    step >>= 8;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  if (!HMAC(EVP_sha1(), key->data(), static_cast<int>(key->size()), counter, sizeof counter, mac, &mac_len))
    return std::nullopt;
  // The offset is 0 to 15, so the four bytes read end at index 18 at most, inside SHA-1's 20
  // bytes.
  int offset = mac[mac_len - 1] & 0x0F;
  std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                         (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                         (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
  return fmt::format("{:06}", binary % 1000000);
}

bool totp_accepts(std::string_view base32_secret, std::string_view code, std::int64_t unix_seconds) {
  // At 100 seconds the steps tried are 3, 2 and 4.
  for (int delta : {0, -30, 30}) {
    auto expected = totp_code(base32_secret, unix_seconds + delta);
    if (expected && *expected == code) return true;
  }
  return false;
}

}  // namespace vm::devservice
