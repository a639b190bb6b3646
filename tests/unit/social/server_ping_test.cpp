// The pieces of the server list ping: VarInts, the request bytes, literal
// socket addresses and the reading of the status text.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "social/server_ping.hpp"

namespace vm::social {
namespace {

// Gives the bytes write_varint appends to an empty string.
std::string varint(std::uint32_t v) {
  std::string out;
  write_varint(out, v);
  return out;
}

// Each byte but the last has its high bit set. 25565 is 93 + 71 * 128 + 1 * 16384, so it becomes
// 5d and 47 with the high bit added (dd, c7), then 01. A full 32-bit value takes five bytes, the
// last holding the top four bits.
TEST(VarIntTest, GroupsOfSevenBitsLowestFirst) {
  // Zero still takes one byte. The string is built by count, because the literal "\0" would
  // convert to an empty string.
  EXPECT_EQ(varint(0), std::string(1, '\0'));
  EXPECT_EQ(varint(1), "\x01");
  EXPECT_EQ(varint(127), "\x7f");
  EXPECT_EQ(varint(128), "\x80\x01");
  EXPECT_EQ(varint(767), "\xff\x05");
  EXPECT_EQ(varint(25565), "\xdd\xc7\x01");
  EXPECT_EQ(varint(0xFFFFFFFFu), "\xff\xff\xff\xff\x0f");
}

TEST(PingRequestTest, HandshakeFrameThenStatusRequest) {
  const std::string bytes = ping_request_bytes("[::1]", 25565);
  // length 12: id 0, protocol 767, "[::1]" (5 bytes), port high byte first, next state 1
  const std::string expected = std::string("\x0c\x00\xff\x05\x05[::1]\x63\xdd\x01", 13) + std::string("\x01\x00", 2);
  // The length byte leaves itself out: id 1, protocol 2, text length 1, text 5, port 2 and next
  // state 1 make 12. The second frame has length 1 and holds just id 0. The explicit sizes 13 and
  // 2 keep the zero bytes, which would otherwise end the literals early.
  EXPECT_EQ(bytes, expected);
}

TEST(SocketAddressTest, OnlyLiteralAddresses) {
  struct Case {
    std::string text;
    int family;  // 0: refused
  };
  // IPv6 needs brackets, a scope must be a decimal number that fits 32 bits (4294967296 is one too
  // many), and a port ends at 65535. Host names, shortened IPv4 forms and leading zeros are
  // refused. The last two texts carry a NUL inside, hence the explicit lengths; read as C strings,
  // their address parts would end early and look valid.
  for (const Case& c : std::vector<Case>{{"127.0.0.1:25565", AF_INET},
                                         {"0.0.0.0:0", AF_INET},
                                         {"10.1.2.3:65535", AF_INET},
                                         {"[::1]:25565", AF_INET6},
                                         {"[fe80::1%2]:25565", AF_INET6},
                                         {"[::ffff:1.2.3.4]:1", AF_INET6},
                                         {"localhost:25565", 0},
                                         {"play.example.net:25565", 0},
                                         {"::1:25565", 0},
                                         {"[::1]:", 0},
                                         {"[::1]25565", 0},
                                         {"[fe80::1%eth0]:25565", 0},
                                         {"[fe80::1%]:25565", 0},
                                         {"[fe80::1%4294967296]:1", 0},
                                         {"127.0.0.1:80:25565", 0},
                                         {"[::1]:80:25565", 0},
                                         {"127.0.0.1:65536", 0},
                                         {"127.0.0.01:1", 0},
                                         {"1.2.3:1", 0},
                                         {"127.0.0.1 :1", 0},
                                         {":1", 0},
                                         {std::string("127.0.0.1\0x:1", 13), 0},
                                         {std::string("[::1\0x]:1", 9), 0}}) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_socket_address(c.text);
    // Zero can mark a refusal because neither AF_INET nor AF_INET6 has that value.
    if (c.family == 0) {
      EXPECT_FALSE(parsed);
      continue;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->storage.ss_family, c.family);
  }
  auto scoped = parse_socket_address("[fe80::1%2]:25565");
  ASSERT_TRUE(scoped);
  // The storage fits either family; this view holds because the table above has this same text
  // parsed as AF_INET6.
  const auto& a6 = reinterpret_cast<const sockaddr_in6&>(scoped->storage);
  EXPECT_EQ(a6.sin6_scope_id, 2u);
  // The port is kept in network byte order and must be turned back before comparing; the scope id
  // is compared as it is.
  EXPECT_EQ(ntohs(a6.sin6_port), 25565);
}

struct StatusCase {
  std::string name;
  std::string text;
  std::optional<PingResult> expected;  // nullopt: not one JSON value
};

// A field that is missing or of the wrong kind falls back to 0 or an empty motd, and the server
// still counts as online. In this table the read fails only when the text is not exactly one JSON
// value.
TEST(StatusTextTest, FieldsAndTheirRules) {
  // Counts keep their low 32 bits: 4294967297 is 2^32 + 1 and gives 1, while 2^64 - 1 gives
  // 4294967295. 2^64 no longer fits an integer and gives 0. The last of a repeated key wins even
  // if unusable, so online 5 followed by "x" gives 0.
  const std::vector<StatusCase> cases = {
      {"the usual answer", R"({"version":{"protocol":767},"players":{"max":20,"online":3},"description":"Hi"})",
       PingResult{true, 3, 20, "Hi"}},
      {"a text member, the extra list left out",
       R"({"description":{"text":"Main","extra":[{"text":" more"}]},"players":{"online":1,"max":2}})",
       PingResult{true, 1, 2, "Main"}},
      {"formatting codes stay", R"({"description":"§6Gold §rplain"})", PingResult{true, 0, 0, "§6Gold §rplain"}},
      {"a number description", R"({"description":5})", PingResult{true, 0, 0, ""}},
      {"an object without a text string", R"({"description":{"text":7,"translate":"x"}})", PingResult{true, 0, 0, ""}},
      {"a text nested deeper does not count", R"({"description":{"extra":{"text":"no"}}})", PingResult{true, 0, 0, ""}},
      {"no description", R"({"players":{"online":1,"max":2}})", PingResult{true, 1, 2, ""}},
      {"negative online", R"({"players":{"online":-1,"max":2}})", PingResult{true, 0, 2, ""}},
      {"fractional online", R"({"players":{"online":12.5,"max":2}})", PingResult{true, 0, 2, ""}},
      {"a text online", R"({"players":{"online":"5","max":2}})", PingResult{true, 0, 2, ""}},
      {"low 32 bits", R"({"players":{"online":4294967297,"max":18446744073709551615}})",
       PingResult{true, 1, 4294967295u, ""}},
      {"beyond 64 bits is no integer", R"({"players":{"online":18446744073709551616}})", PingResult{true, 0, 0, ""}},
      {"players not an object", R"({"players":[1,2]})", PingResult{true, 0, 0, ""}},
      {"counts deeper do not count", R"({"players":{"sample":{"online":5}},"online":6})", PingResult{true, 0, 0, ""}},
      {"the last of a repeated key", R"({"players":{"online":5,"online":"x","max":1},"description":"a","description":"b"})",
       PingResult{true, 0, 1, "b"}},
      {"a later players replaces the first", R"({"players":{"online":5,"max":6},"players":null})",
       PingResult{true, 0, 0, ""}},
      {"a list", R"([{"players":{"online":5,"max":6}}])", PingResult{true, 0, 0, ""}},
      {"a string", R"("hello")", PingResult{true, 0, 0, ""}},
      {"the replacement character reaches the motd", "{\"description\":\"a\xef\xbf\xbd" "b\"}",
       PingResult{true, 0, 0, "a\xef\xbf\xbd" "b"}},
      {"empty", "", std::nullopt},
      {"two values", "{} {}", std::nullopt},
      {"a NUL and junk after the value", std::string(R"({"players":{"online":3,"max":20}})") + std::string(1, '\0') + "junk",
       std::nullopt},
      {"cut short", R"({"players":{"online":1)", std::nullopt},
      {"U+FFFD outside a string", "{\"a\":\xef\xbf\xbd}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_status_text(c.text);
    // A failed read is not the same as an answer with nothing usable in it, which is
    // PingResult{true, 0, 0, ""}.
    if (!c.expected) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, *c.expected);
  }
}

// Builds an object around levels - 1 lists, so nested(3) is {"players":[[]]}. The argument must be
// at least 1, since levels - 1 is used as a repeat count.
std::string nested(int levels) {
  // The root object is the first level.
  return R"({"players":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

TEST(StatusTextTest, NestingUpToTheLimitIsReadDeeperIsRefused) {
  EXPECT_TRUE(read_status_text(nested(kMaxStatusDepth)));
  EXPECT_FALSE(read_status_text(nested(kMaxStatusDepth + 1)));
  // A reader that recursed once per level could run out of stack here; the text has to come back
  // as an ordinary failure.
  EXPECT_FALSE(read_status_text(std::string(500'000, '[') + std::string(500'000, ']')));
}

// The single waits add up to 3 + 3 + 5 = 11 s, more than the overall 10 s, so the overall limit is
// a bound of its own and not their sum.
TEST(PingLimitsTest, TheExchangesWaits) {
  const PingLimits limits;
  EXPECT_EQ(limits.connect, std::chrono::seconds(3));
  EXPECT_EQ(limits.receive, std::chrono::milliseconds(5000));
  EXPECT_EQ(limits.send, std::chrono::milliseconds(3000));
  EXPECT_EQ(limits.overall, std::chrono::seconds(10));
}

}  // namespace
}  // namespace vm::social
