// Presence against the fake chat client over real Unix sockets: the frames
// byte for byte, each scripted handshake reply, and which endpoint is used.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "devservice/fake_chat_client.hpp"
#include "platform/linux/unix_socket_ipc.hpp"
#include "social/presence.hpp"
#include "support/temp_dir.hpp"

namespace vm::social {
namespace {

using devservice::ChatFrame;
using devservice::ChatReply;
using devservice::FakeChatClient;

constexpr const char* kAppId = "1290000000000000000";
constexpr std::uint32_t kPid = 4242;
const std::regex kNonce("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

class SteppedClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::now(); }
  std::int64_t unix_seconds() override { return seconds; }
  std::atomic<std::int64_t> seconds{1'700'000'000};
};

// Splits an activity payload into its nonce and the payload with the nonce
// replaced by "N", so the rest compares byte for byte.
std::pair<std::string, std::string> split_nonce(const std::string& payload) {
  static const std::regex field(R"re("nonce":"([^"]*)")re");
  std::smatch m;
  if (!std::regex_search(payload, m, field)) return {"", payload};
  return {m[1].str(), std::regex_replace(payload, field, R"("nonce":"N")")};
}

std::string activity(const std::string& details, const std::string& state, std::int64_t start) {
  return R"({"args":{"activity":{"details":")" + details + R"(","state":")" + state +
         R"(","timestamps":{"start":)" + std::to_string(start) + R"(}},"pid":4242},"cmd":"SET_ACTIVITY","nonce":"N"})";
}

const std::string kHandshake = R"({"client_id":"1290000000000000000","v":1})";

class PresenceSocket : public ::testing::Test {
 protected:
  void SetUp() override { std::signal(SIGPIPE, SIG_DFL); }  // a SIGPIPE would end this test

  PresenceDeps deps(std::chrono::milliseconds timeout = kPresenceIoTimeout) {
    PresenceDeps d;
    d.ipc = ipc.get();
    d.application_id = kAppId;
    d.pid = kPid;
    d.clock = &clock;
    d.io_timeout = timeout;
    return d;
  }

  static bool frames_at_least(const FakeChatClient& fake, std::size_t n) { return fake.frames().size() >= n; }

  test::TempDir dir;
  std::unique_ptr<platform::LocalIpc> ipc = platform::linux_ipc::make_unix_socket_ipc(dir.path());
  SteppedClock clock;
};

TEST_F(PresenceSocket, FramesGoOutByteForByte) {
  FakeChatClient fake(dir.path());
  Presence presence(deps(), 1'690'000'000);
  presence.connect();
  ASSERT_TRUE(presence.connected());
  presence.set_launcher_activity();
  clock.seconds = 1'700'000'123;
  presence.set_game_activity("Demo Pack \"Ω\"");
  presence.set_launcher_activity();
  ASSERT_TRUE(fake.wait_for([](const FakeChatClient& f) { return frames_at_least(f, 4); }));

  auto frames = fake.frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].opcode, 0u);
  EXPECT_EQ(frames[0].payload, kHandshake);
  const std::string expected[] = {
      activity("Vornmarch", "In Launcher", 1'690'000'000),
      activity(R"(Demo Pack \"Ω\")", "Playing Minecraft", 1'700'000'123),
      activity("Vornmarch", "In Launcher", 1'690'000'000),
  };
  std::set<std::string> nonces;
  for (int i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].connection, 1);
    EXPECT_EQ(frames[i].opcode, 1u);
    auto [nonce, rest] = split_nonce(frames[i].payload);
    EXPECT_TRUE(std::regex_match(nonce, kNonce)) << nonce;
    nonces.insert(nonce);
    EXPECT_EQ(rest, expected[i - 1]);
  }
  EXPECT_EQ(nonces.size(), 3u);
  EXPECT_EQ(fake.connections(), 1);
}

TEST_F(PresenceSocket, EmptyPackNameSendsEmptyDetails) {
  FakeChatClient fake(dir.path());
  Presence presence(deps(), 5);
  presence.set_game_activity("");
  ASSERT_TRUE(fake.wait_for([](const FakeChatClient& f) { return frames_at_least(f, 2); }));
  EXPECT_EQ(split_nonce(fake.frames()[1].payload).second, activity("", "Playing Minecraft", clock.seconds));
}

struct HandshakeCase {
  const char* name;
  ChatReply reply;
  bool connected;
};

void PrintTo(const HandshakeCase& row, std::ostream* out) { *out << row.name; }

class PresenceHandshake : public PresenceSocket, public ::testing::WithParamInterface<HandshakeCase> {};

// Whatever the answer, only endpoint 0 is tried in that attempt; an answer
// that never comes, or comes a byte at a time, ends at the attempt's deadline
// (the trickled one would take half a minute to arrive whole).
TEST_P(PresenceHandshake, DecidesTheConnectionAndTriesNoOtherEndpoint) {
  FakeChatClient fake(dir.path(), "discord-ipc-0");
  FakeChatClient other(dir.path(), "discord-ipc-1");
  fake.script({GetParam().reply});
  Presence presence(deps(std::chrono::milliseconds(300)), 1);
  presence.connect();
  EXPECT_EQ(presence.connected(), GetParam().connected);
  EXPECT_EQ(fake.frames().size(), 1u);
  EXPECT_EQ(fake.frames().at(0).payload, kHandshake);
  EXPECT_EQ(other.connections(), 0);
  if (!GetParam().connected) {
    // The launcher closed its end: the fake sees the connection end.
    EXPECT_TRUE(fake.wait_for([](const FakeChatClient& f) { return f.closed_connections() == 1; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, PresenceHandshake,
                         ::testing::Values(HandshakeCase{"ready", ChatReply::ready, true},
                                           HandshakeCase{"error_then_close", ChatReply::error_then_close, true},
                                           HandshakeCase{"close_after_handshake", ChatReply::close_after_handshake, true},
                                           HandshakeCase{"silence", ChatReply::silence, false},
                                           HandshakeCase{"oversize_length", ChatReply::oversize_length, false},
                                           HandshakeCase{"invalid_json", ChatReply::invalid_json, false},
                                           HandshakeCase{"json_then_nul_and_junk", ChatReply::ready_then_nul, false},
                                           HandshakeCase{"trickled_answer", ChatReply::trickled_ready, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// A handshake that completed on a connection the chat client then closed:
// the first write fails (no signal), the client is dropped, the next call
// connects anew.
TEST_F(PresenceSocket, AClosedConnectionIsDroppedAtTheNextWriteAndRenewedAfter) {
  for (ChatReply reply : {ChatReply::error_then_close, ChatReply::close_after_handshake}) {
    FakeChatClient fake(dir.path());
    fake.script({reply, ChatReply::ready});
    Presence presence(deps(), 7);
    presence.connect();
    ASSERT_TRUE(presence.connected());
    ASSERT_TRUE(fake.wait_for([](const FakeChatClient& f) { return f.closed_connections() == 1; }));

    presence.set_launcher_activity();
    EXPECT_FALSE(presence.connected());
    EXPECT_EQ(fake.connections(), 1);  // the failed write does not reconnect by itself

    presence.set_launcher_activity();
    EXPECT_TRUE(presence.connected());
    ASSERT_TRUE(fake.wait_for([](const FakeChatClient& f) { return frames_at_least(f, 3); }));
    auto frames = fake.frames();
    EXPECT_EQ(frames[1].connection, 2);
    EXPECT_EQ(frames[1].payload, kHandshake);
    EXPECT_EQ(frames[2].connection, 2);
    EXPECT_EQ(split_nonce(frames[2].payload).second, activity("Vornmarch", "In Launcher", 7));
  }
}

// A chat client that reads a little at a time: once the socket's buffer is
// full, a frame near the size limit cannot be written within its deadline
// (the client takes at most 50 KiB a second), and the client is dropped
// there, as any failed write drops it.
TEST_F(PresenceSocket, AClientThatDrainsSlowlyIsDroppedWhenAFrameMissesItsDeadline) {
  FakeChatClient fake(dir.path());
  fake.script({ChatReply::ready_then_slow_drain});
  fake.pace({std::chrono::milliseconds(100), 5 * 1024});
  Presence presence(deps(std::chrono::milliseconds(1000)), 1);
  presence.connect();
  ASSERT_TRUE(presence.connected());
  const std::string large_name(kPresenceMaxFrameBytes - 400, 'x');
  int frames = 0;
  for (; presence.connected() && frames < 60; ++frames) presence.set_game_activity(large_name);
  EXPECT_FALSE(presence.connected()) << frames << " frames written in time";
  EXPECT_EQ(fake.connections(), 1);
}

TEST_F(PresenceSocket, TheNextEndpointIsTriedOnlyWhenAConnectFails) {
  // 0: a socket nobody listens on; 1: a plain file; 2: the chat client; 3: another one.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir / "discord-ipc-0").string();
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  dir.write("discord-ipc-1", "not a socket");
  FakeChatClient used(dir.path(), "discord-ipc-2");
  FakeChatClient later(dir.path(), "discord-ipc-3");

  Presence presence(deps(), 1);
  presence.set_launcher_activity();
  EXPECT_TRUE(presence.connected());
  EXPECT_TRUE(used.wait_for([](const FakeChatClient& f) { return frames_at_least(f, 2); }));
  EXPECT_EQ(later.connections(), 0);
}

TEST_F(PresenceSocket, WithoutAChatClientEveryCallEndsQuietly) {
  Presence presence(deps(), 1);
  presence.connect();
  presence.set_launcher_activity();
  presence.set_game_activity("Pack");
  EXPECT_FALSE(presence.connected());
}

TEST_F(PresenceSocket, AFrameOverTheLimitIsNotSentAndTheConnectionStays) {
  FakeChatClient fake(dir.path());
  Presence presence(deps(), 3);
  presence.set_game_activity(std::string(kPresenceMaxFrameBytes, 'x'));
  presence.set_launcher_activity();
  ASSERT_TRUE(fake.wait_for([](const FakeChatClient& f) { return frames_at_least(f, 2); }));
  auto frames = fake.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(split_nonce(frames[1].payload).second, activity("Vornmarch", "In Launcher", 3));
  EXPECT_TRUE(presence.connected());
}

TEST_F(PresenceSocket, AnEndpointPathTooLongForASocketAddressDoesNotOpen) {
  const auto deep = dir / std::string(100, 'd');
  std::filesystem::create_directories(deep);
  auto long_ipc = platform::linux_ipc::make_unix_socket_ipc(deep);
  const auto deadline = std::chrono::steady_clock::now() + kPresenceIoTimeout;
  EXPECT_EQ(long_ipc->connect("discord-ipc-0", deadline), nullptr);
  EXPECT_EQ(ipc->connect("../discord-ipc-0", deadline), nullptr);
  EXPECT_EQ(platform::linux_ipc::make_unix_socket_ipc("")->connect("discord-ipc-0", deadline), nullptr);
}

// The process-wide state: nothing before start-up; then the launcher's
// activity, a game's, and the launcher's again with the first start time.
TEST_F(PresenceSocket, ProcessWidePresenceFollowsStartGameAndEnd) {
  FakeChatClient fake(dir.path());
  set_game_presence("Early");
  restore_launcher_presence();
  EXPECT_EQ(fake.connections(), 0);

  clock.seconds = 1000;
  start_presence(deps());
  clock.seconds = 2000;
  set_game_presence("Demo Pack");
  clock.seconds = 3000;
  restore_launcher_presence();
  ASSERT_TRUE(fake.wait_for([](const FakeChatClient& f) { return frames_at_least(f, 4); }));
  auto frames = fake.frames();
  EXPECT_EQ(frames[0].payload, kHandshake);
  EXPECT_EQ(split_nonce(frames[1].payload).second, activity("Vornmarch", "In Launcher", 1000));
  EXPECT_EQ(split_nonce(frames[2].payload).second, activity("Demo Pack", "Playing Minecraft", 2000));
  EXPECT_EQ(split_nonce(frames[3].payload).second, activity("Vornmarch", "In Launcher", 1000));
  EXPECT_EQ(fake.connections(), 1);
}

}  // namespace
}  // namespace vm::social
