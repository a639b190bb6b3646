#pragma once
// Operating-system random bytes (getrandom(2)).
#include "core/encoding.hpp"
#include "core/result.hpp"

namespace vm {

Result<Bytes> random_bytes(std::size_t count);
// Random RFC 4122 version-4 UUID text.
std::string random_uuid_v4();

}  // namespace vm
