/*
 * Turns bytes into hex, base64 and Z85 text and back. The encoders pick symbols from the alphabets
 * below; the base64 and Z85 decoders invert those same alphabets into 256-entry tables, so a
 * symbol means the same in both directions. A decoder gives up with nullopt at the first bad group
 * and drops the bytes it had already decoded. Empty input gives empty output.
 */
#include "core/encoding.hpp"

#include <array>

namespace vm {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kZ85[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

std::string base64_with(std::span<const std::uint8_t> bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 3 <= size because size - 3 is unsigned and would wrap for inputs under three
  // bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  // One left-over byte fills 8 of the 12 bits in two symbols, the low four staying zero: 0x41
  // gives "QQ", then "==" when padded.
  if (rest == 1) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

std::array<int, 256> reverse_table(const char* alphabet, std::size_t n) {
  std::array<int, 256> t{};
  // -1 marks bytes outside the alphabet; 0 could not, being the value of the first symbol.
  t.fill(-1);
  // The cast keeps the index in 0..255 where char is signed; lookups must cast the same way.
  for (std::size_t i = 0; i < n; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return t;
}

}  // namespace

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15];
  }
  return out;
}

std::optional<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_digit_value(text[i]), lo = hex_digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) { return base64_with(bytes, kBase64, true); }

std::string base64url_encode_nopad(std::span<const std::uint8_t> bytes) {
  return base64_with(bytes, kBase64Url, false);
}

// Strict standard decoding: padded to a multiple of four, padding only at the
// end, unused bits of the last symbol zero.
std::optional<Bytes> base64_decode(std::string_view text) {
  static const auto table = reverse_table(kBase64, 64);
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // Only the last two characters count as padding. An '=' anywhere else, or a third one, reaches
  // the table lookup and is refused as a non-symbol.
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::uint32_t v = 0;
    std::size_t symbols = last ? 4 - pad : 4;
    for (std::size_t k = 0; k < 4; ++k) {
      int d = 0;
      if (k < symbols) {
        d = table[static_cast<unsigned char>(text[i + k])];
        if (d < 0) return std::nullopt;
      }
      // Padding positions shift in zeros, so v holds 24 bits in every group and the byte shifts
      // below stay the same.
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (symbols >= 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (symbols == 4) out.push_back(static_cast<std::uint8_t>(v));
    // "QQ==" gives v = 0x410000 and passes; "QR==" gives 0x411000 and is refused, so two texts
    // never decode to the same bytes.
    if (symbols == 2 && (v & 0xFFFF) != 0) return std::nullopt;
    if (symbols == 3 && (v & 0xFF) != 0) return std::nullopt;
  }
  return out;
}

std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                      (std::uint32_t{bytes[i + 2]} << 8) | bytes[i + 3];
    char chunk[5];
    // Division yields the least significant digit first, so the chunk is filled from its end to
    // come out big-endian.
    for (int k = 4; k >= 0; --k) {
      chunk[k] = kZ85[v % 85];
      v /= 85;
    }
    out.append(chunk, 5);
  }
  return out;
}

std::optional<Bytes> z85_decode(std::string_view text) {
  static const auto table = reverse_table(kZ85, 85);
  if (text.size() % 5 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 5 * 4);
  for (std::size_t i = 0; i < text.size(); i += 5) {
    // Five digits reach 85^5 - 1 = 4437053124, more than 32 bits hold; the wider type lets the
    // check below see the excess instead of wrapping.
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      int d = table[static_cast<unsigned char>(text[i + k])];
      if (d < 0) return std::nullopt;
      v = v * 85 + static_cast<std::uint64_t>(d);
    }
    if (v > 0xFFFFFFFFu) return std::nullopt;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  return out;
}

}  // namespace vm
