// Any bytes as what the chat client answers to the handshake (frame header,
// payload, its JSON), and as the texts the launcher puts in its frames.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/text.hpp"
#include "social/presence.hpp"

namespace {

// The peer's side of the connection: the input, then the end of the stream.
class ReplayConnection final : public vm::platform::IpcConnection {
 public:
  ReplayConnection(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
  vm::Status write_all(std::span<const std::uint8_t>, vm::platform::IpcDeadline) override { return {}; }
  vm::Status read_exact(std::span<std::uint8_t> bytes, vm::platform::IpcDeadline) override {
    if (bytes.size() > left_) return vm::fail_text("end of stream");
    std::memcpy(bytes.data(), data_, bytes.size());
    data_ += bytes.size();
    left_ -= bytes.size();
    return {};
  }

 private:
  const std::uint8_t* data_;
  std::size_t left_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReplayConnection connection(data, size);
  (void)vm::social::read_handshake_answer(connection, std::chrono::steady_clock::now() + std::chrono::seconds(1));

  // Whatever text goes into a frame, the frame's payload is one JSON value.
  const std::string text = vm::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::size_t cut = text.size() / 2;
  vm::social::PresenceActivity activity{text.substr(0, cut), text.substr(cut), static_cast<std::int64_t>(size)};
  for (const std::string& payload : {vm::social::presence_activity_payload(activity, 1234, text),
                                     vm::social::presence_handshake_payload(text)}) {
    if (!vm::parse_json_strict(payload)) __builtin_trap();
  }
  return 0;
}
