#pragma once
// Hex, base64 and Z85 (ZeroMQ RFC 32) encodings.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

using Bytes = std::vector<std::uint8_t>;

std::string hex_lower(std::span<const std::uint8_t> bytes);
// Either letter case; nullopt on odd length or a non-hex digit.
std::optional<Bytes> hex_decode(std::string_view text);
// One hex digit's value (either case), or -1.
int hex_digit_value(char c);

std::string base64_encode(std::span<const std::uint8_t> bytes);  // standard alphabet, padded
std::optional<Bytes> base64_decode(std::string_view text);
std::string base64url_encode_nopad(std::span<const std::uint8_t> bytes);

// Length must be a multiple of 4 (16 bytes -> 20 characters).
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);
std::optional<Bytes> z85_decode(std::string_view text);

}  // namespace vm
