// The server list ping against a real game-server peer on loopback: every
// scripted reply, both address families, and addresses that must never
// reach the network.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "devservice/ping_peer.hpp"
#include "social/server_ping.hpp"

namespace vm::social {
namespace {

using devservice::PingPeer;
using devservice::PingReply;
using namespace std::chrono_literals;

// A failed ping is compared with this whole default record, so counts or text left over from a
// half-read reply would show.
const PingResult kOffline{};

// Short waits, so that silence and trickles end quickly; the exchange is the same.
PingLimits quick() {
  PingLimits l;
  l.connect = 2s;
  l.receive = 700ms;
  l.send = 700ms;
  // The overall limit has to work on its own: a reply whose pieces come less than 700 ms apart
  // does not trip the receive wait.
  l.overall = 1500ms;
  return l;
}

class ServerPingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer_.start("127.0.0.1")); }
  // The peer gets its reply before the connect, so each exchange sees the one meant for it.
  PingResult ping(const PingReply& reply, const PingLimits& limits = quick()) {
    peer_.set_reply(reply);
    return ping_server("127.0.0.1", port(), limits);
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(peer_.port()); }
  PingPeer peer_;
};

TEST_F(ServerPingTest, AnAnsweringServerIsOnlineWithItsCountsAndMessage) {
  const PingResult r = ping(PingReply::status(12, 100, "§aWelcome"), PingLimits{});
  EXPECT_EQ(r, (PingResult{true, 12, 100, "§aWelcome"}));
  EXPECT_EQ(dump_record(r), R"({"online":true,"players_online":12,"players_max":100,"motd":"§aWelcome"})");
  ASSERT_EQ(peer_.handshakes().size(), 1u);
  // The handshake must name the address and port just as the caller passed them; next_state 1 asks
  // for the status exchange.
  const auto h = peer_.handshakes()[0];
  EXPECT_EQ(h.protocol, 767);
  EXPECT_EQ(h.address, "127.0.0.1");
  EXPECT_EQ(h.port, port());
  EXPECT_EQ(h.next_state, 1);
  EXPECT_TRUE(h.status_request);
}

TEST_F(ServerPingTest, EveryScriptedReply) {
  struct Case {
    std::string name;
    PingReply reply;
    PingResult expected;
  };
  // The packet id is not checked: a reply with id 5 still counts as online.
  PingReply other_id = PingReply::status(1, 2, "id five");
  other_id.packet_id = 5;
  PingReply top_bit;
  top_bit.kind = PingReply::Kind::AnnounceLength;
  // Read as a signed 32-bit number this length is negative, so a check against the upper limit
  // alone would let it through.
  top_bit.announced = 0x80000000u;
  top_bit.text = "{}";
  PingReply empty_text = PingReply::raw_text("");
  // Online depends on whether the text parses as one JSON value, whatever its type: null gives
  // zero counts, but {} followed by junk or a NUL is offline. The slow trickle is 402 bytes, about
  // 100 pieces of 4 with 50 ms between them, some 5 s against the 1500 ms overall limit. A text of
  // exactly 1,000,000 bytes is still taken, and bad UTF-8 is replaced by U+FFFD inside strings
  // only.
  const std::vector<Case> cases = {
      {"a trickle that ends in time", PingReply::trickle(R"({"players":{"online":3,"max":9}})", 8, 20ms),
       PingResult{true, 3, 9, ""}},
      {"a trickle past the whole exchange's deadline", PingReply::trickle(std::string(400, ' ') + "{}", 4, 50ms), kOffline},
      {"silence", PingReply::silent(), kOffline},
      {"closed in the middle of the text", PingReply::closed_mid_text(), kOffline},
      {"exactly 1,000,000 bytes", PingReply::sized(1'000'000), PingResult{true, 42, 100, "sized"}},
      {"1,000,001 bytes", PingReply::sized(1'000'001), kOffline},
      {"a length with the top bit set", top_bit, kOffline},
      {"a VarInt too big", PingReply::varint_too_big(), kOffline},
      {"invalid UTF-8 in the description", PingReply::invalid_utf8(),
       PingResult{true, 1, 10, "bad \xef\xbf\xbd and \xef\xbf\xbd( end"}},
      {"invalid UTF-8 outside a string", PingReply::raw_text("{\"players\":\xff}"), kOffline},
      {"JSON that is not an object", PingReply::non_object(), PingResult{true, 0, 0, ""}},
      {"null", PingReply::raw_text("null"), PingResult{true, 0, 0, ""}},
      {"deep nesting", PingReply::deep_nesting(200'000), kOffline},
      {"a packet id other than 0", other_id, PingResult{true, 1, 2, "id five"}},
      {"an empty text", empty_text, kOffline},
      {"text after the value", PingReply::raw_text("{} x"), kOffline},
      {"a NUL and junk after the value",
       PingReply::raw_text(std::string(R"({"players":{"online":3,"max":20}})") + std::string(1, '\0') + "junk"), kOffline},
      {"a NUL alone after the value", PingReply::raw_text(std::string("{}") + std::string(1, '\0')), kOffline},
      {"white space around the value", PingReply::raw_text(" \n{\"players\":{\"online\":1,\"max\":2}}\t "),
       PingResult{true, 1, 2, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ping(c.reply), c.expected);
  }
  // Each exchange got as far as its handshake.
  EXPECT_EQ(peer_.handshakes().size(), cases.size());
}

TEST_F(ServerPingTest, TheDefaultWaitsStillEndASilentServer) {
  // The receive time-out alone (5 s) ends it, well before the whole exchange's 10 s.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ping(PingReply::silent(), PingLimits{}), kOffline);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 9s);
}

TEST_F(ServerPingTest, AddressesThatAreNoLiteralSocketAddressSendNothing) {
  // What passes is a dotted IPv4 address or a bracketed IPv6 one; there is no name lookup, no
  // trimming and no port inside the text. The scope %eth0 is refused here, while the numeric %0
  // passes in the IPv6 test.
  for (const std::string address : {"localhost", "::1", "127.0.0.1:25565", "", "127.000.0.1", "1.2.3", " 127.0.0.1",
                                    "[127.0.0.1]", "[::1]x", "[::1%eth0]"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(ping_server(address, port(), quick()), kOffline);
  }
  EXPECT_EQ(peer_.connections(), 0u);
}

TEST_F(ServerPingTest, APortWithNothingListeningIsOffline) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // The port stays 0, so the kernel picks a free one; keeping the socket bound until after the
  // ping stops another process from listening there.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // Bound, never listening: the connect is refused at once.
  EXPECT_EQ(ping_server("127.0.0.1", ntohs(a.sin_port), PingLimits{}), kOffline);
  ::close(fd);
}

TEST(ServerPingIpv6Test, ABracketedAddressReachesTheServerAndGoesIntoTheHandshake) {
  PingPeer peer;
  ASSERT_TRUE(peer.start("::1"));
  peer.set_reply(PingReply::status(5, 6, "v6"));
  const auto port = static_cast<std::uint16_t>(peer.port());
  EXPECT_EQ(ping_server("[::1]", port), (PingResult{true, 5, 6, "v6"}));
  EXPECT_EQ(ping_server("[::1%0]", port), (PingResult{true, 5, 6, "v6"}));
  EXPECT_EQ(ping_server("::1", port), kOffline);
  const auto handshakes = peer.handshakes();
  // Two, not three: the address without brackets is refused before any handshake. Brackets and
  // scope go into the handshake as given.
  ASSERT_EQ(handshakes.size(), 2u);
  EXPECT_EQ(handshakes[0].address, "[::1]");
  EXPECT_EQ(handshakes[1].address, "[::1%0]");
}

}  // namespace
}  // namespace vm::social
