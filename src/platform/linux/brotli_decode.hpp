#pragma once
// Decoding of the embedded page files (Brotli streams, RFC 7932).
#include <cstdint>
#include <span>
#include <string>

#include "core/result.hpp"

namespace vm::platform::linux_shell {

// The whole decoded stream; an error for a truncated or corrupt stream.
Result<std::string> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace vm::platform::linux_shell
