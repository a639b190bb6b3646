/*
 * Decompresses a complete Brotli stream held in memory into one string, growing the output and
 * calling the decoder again until the stream ends or fails.
 */
#include "platform/linux/brotli_decode.hpp"

#include <memory>

#include <brotli/decode.h>

namespace vm::platform::linux_shell {

Result<std::string> brotli_decode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("brotli decoder could not be created");

  std::string out;
  // The decoder advances next_in and avail_in itself, so each round goes on where the last one
  // stopped.
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  // Grows geometrically; most page files are a few times their stored size.
  std::size_t chunk = stream.size() < 4096 ? 16384 : stream.size() * 4;
  for (;;) {
    std::size_t used = out.size();
    out.resize(used + chunk);
    // Taken anew each round, because resize may have moved the string's buffer.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
    std::size_t avail_out = chunk;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Cuts off the part of the chunk the decoder left unfilled.
    out.resize(used + (chunk - avail_out));
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return fail("brotli stream has trailing bytes");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // A 1000-byte stream gets 16384 bytes of room first, then 32768 more.
        chunk *= 2;
        continue;
      // All input was offered at once, so a wish for more means the stream is cut short; an empty
      // stream ends here too.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return fail("brotli stream is truncated");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return fail("brotli stream is corrupt: {}",
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

}  // namespace vm::platform::linux_shell
