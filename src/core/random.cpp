/*
 * Draws random bytes from the kernel and shapes sixteen of them into UUID text.
 */
#include "core/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>

namespace vm {

Result<Bytes> random_bytes(std::size_t count) {
  Bytes out(count);
  std::size_t filled = 0;
  while (filled < count) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what is already filled.
    ssize_t n = ::getrandom(out.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_text(std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return out;
}

std::string random_uuid_v4() {
  auto bytes = random_bytes(16);
  if (!bytes) {
    // The kernel's generator does not fail once initialised; without it no
    // identifier may be made up.
    std::fprintf(stderr, "random source failed: %s\n", bytes.error().c_str());
    std::abort();
  }
  Bytes& b = *bytes;
  // The high nibble of byte 6 becomes the version, 4, and the top two bits of byte 8 the variant,
  // 10: 0xFF turns into 0x4F and 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string hex = hex_lower(b);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

}  // namespace vm
