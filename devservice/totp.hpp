#pragma once
// One-time codes of RFC 6238: HMAC-SHA1 over the 30-second step count, six
// digits; secrets are RFC 4648 base32 text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vm::devservice {

// The code for `unix_seconds`; nullopt when the secret is not base32.
std::optional<std::string> totp_code(std::string_view base32_secret, std::int64_t unix_seconds);
// Accepts the codes of the current step and of one step either side.
bool totp_accepts(std::string_view base32_secret, std::string_view code, std::int64_t unix_seconds);

}  // namespace vm::devservice
