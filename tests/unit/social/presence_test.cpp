// Presence over a scripted in-memory endpoint: the endpoint sweep, the
// time-out handed to every connect, and the two writes per frame.
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "social/presence.hpp"

namespace vm::social {
namespace {

struct Wire {
  std::vector<std::string> connects;  // "name timeout"
  std::vector<std::vector<std::uint8_t>> writes;
  std::deque<std::uint8_t> answer;    // what reads get
  int open_index = -1;                // the endpoint that opens; -1: none
};

class ScriptedConnection final : public platform::IpcConnection {
 public:
  explicit ScriptedConnection(Wire& wire) : wire_(wire) {}
  Status write_all(std::span<const std::uint8_t> bytes) override {
    wire_.writes.emplace_back(bytes.begin(), bytes.end());
    return {};
  }
  Status read_exact(std::span<std::uint8_t> bytes) override {
    if (wire_.answer.size() < bytes.size()) return fail_text("end of stream");
    for (auto& b : bytes) {
      b = wire_.answer.front();
      wire_.answer.pop_front();
    }
    return {};
  }

 private:
  Wire& wire_;
};

class ScriptedIpc final : public platform::LocalIpc {
 public:
  explicit ScriptedIpc(Wire& wire) : wire_(wire) {}
  std::unique_ptr<platform::IpcConnection> connect(std::string_view name, std::chrono::milliseconds timeout) override {
    wire_.connects.push_back(std::string(name) + " " + std::to_string(timeout.count()));
    if (name != presence_endpoint_name(wire_.open_index)) return nullptr;
    return std::make_unique<ScriptedConnection>(wire_);
  }

 private:
  Wire& wire_;
};

std::vector<std::string> sweep() {
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back("discord-ipc-" + std::to_string(i) + " 5000");
  return names;
}

TEST(Presence, WithNothingListeningEachCallSweepsTheTenEndpointsInOrder) {
  Wire wire;
  ScriptedIpc ipc(wire);
  Presence presence(PresenceDeps{&ipc, "1", 1, nullptr, nullptr}, 0);
  presence.connect();
  EXPECT_EQ(wire.connects, sweep());
  presence.set_game_activity("Pack");
  EXPECT_EQ(wire.connects.size(), 20u);
  EXPECT_TRUE(wire.writes.empty());
}

TEST(Presence, EachFrameIsAHeaderWriteThenAPayloadWrite) {
  Wire wire;
  wire.open_index = 4;
  const std::string ready = "{}";
  for (std::uint8_t b : {1, 0, 0, 0, 2, 0, 0, 0}) wire.answer.push_back(b);
  for (char c : ready) wire.answer.push_back(static_cast<std::uint8_t>(c));
  ScriptedIpc ipc(wire);
  Presence presence(PresenceDeps{&ipc, "77", 9, [] { return std::string("n"); }, nullptr}, 12);
  presence.set_launcher_activity();
  ASSERT_TRUE(presence.connected());
  EXPECT_EQ(wire.connects.size(), 5u);

  const std::string handshake = R"({"client_id":"77","v":1})";
  const std::string launcher =
      R"({"args":{"activity":{"details":"Vornmarch","state":"In Launcher","timestamps":{"start":12}},"pid":9},)"
      R"("cmd":"SET_ACTIVITY","nonce":"n"})";
  auto header = [](std::uint8_t op, std::size_t n) {
    return std::vector<std::uint8_t>{op, 0, 0, 0, static_cast<std::uint8_t>(n & 0xFF),
                                     static_cast<std::uint8_t>(n >> 8), 0, 0};
  };
  auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  ASSERT_EQ(wire.writes.size(), 4u);
  EXPECT_EQ(wire.writes[0], header(0, handshake.size()));
  EXPECT_EQ(wire.writes[1], bytes(handshake));
  EXPECT_EQ(wire.writes[2], header(1, launcher.size()));
  EXPECT_EQ(wire.writes[3], bytes(launcher));
}

TEST(Presence, FrameHeaderIsLittleEndian) {
  auto h = presence_frame_header(PresenceOpcode::frame, 0x01020304);
  EXPECT_EQ(std::vector<std::uint8_t>(h.begin(), h.end()), (std::vector<std::uint8_t>{1, 0, 0, 0, 4, 3, 2, 1}));
}

}  // namespace
}  // namespace vm::social
