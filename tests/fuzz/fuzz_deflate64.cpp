// Any bytes as a Deflate64 (or, by the first byte, deflate) stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "packs/zip/deflate64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto variant = (data[0] & 1) ? vm::packs::InflateVariant::deflate : vm::packs::InflateVariant::deflate64;
  const std::uint8_t* stream = data + 1;
  std::size_t left = size - 1;
  // Odd pull sizes exercise refills in the middle of codes.
  std::size_t pull = 1 + (data[0] >> 1);
  vm::packs::Inflater inflater(variant, [&](std::span<std::uint8_t> out) -> vm::Result<std::size_t> {
    std::size_t n = std::min({pull, out.size(), left});
    std::memcpy(out.data(), stream, n);
    stream += n;
    left -= n;
    return n;
  });
  std::vector<std::uint8_t> buf(1 + size % 70000);
  std::uint64_t budget = 1u << 20;  // long matches make megabytes from a few bytes
  for (;;) {
    auto got = inflater.read(buf);
    if (!got || *got == 0) break;
    if (*got > buf.size()) std::abort();
    if (*got >= budget) break;
    budget -= *got;
  }
  return 0;
}
