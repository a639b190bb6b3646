#pragma once
// The game server's status by the server list ping (one TCP connection: a
// handshake, a status request, the status answer). It never fails: every
// failure of the exchange is the offline record.
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace vm::social {

inline constexpr std::int32_t PING_PROTOCOL_VERSION = 767;
inline constexpr std::uint32_t MAX_STATUS_JSON_LEN = 1'000'000;
// Deeper status answers are refused (the strict reader's limit): the reader
// must never be a game server's way to exhaust the launcher's stack.
inline constexpr int kMaxStatusDepth = kMaxJsonDepth;

struct PingResult {
  bool online = false;
  std::uint32_t players_online = 0;
  std::uint32_t players_max = 0;
  std::string motd;
  static constexpr const char* kRecordName = "PingResult";
  static auto fields() {
    return std::tuple{rec::required("online", &PingResult::online),
                      rec::required("players_online", &PingResult::players_online),
                      rec::required("players_max", &PingResult::players_max),
                      rec::required("motd", &PingResult::motd)};
  }
  bool operator==(const PingResult&) const = default;
};

struct PingLimits {
  std::chrono::milliseconds connect{3'000};
  std::chrono::milliseconds receive{5'000};  // each receive call
  std::chrono::milliseconds send{3'000};     // each send call
  std::chrono::milliseconds overall{10'000}; // the whole exchange
};

// `ping_server`: the exchange with `address` (a literal IPv4 address or a
// bracketed IPv6 address, never a host name) and `port`.
PingResult ping_server(const std::string& address, std::uint16_t port, const PingLimits& limits = {});

// The parts of the exchange, for tests.
void write_varint(std::string& out, std::uint32_t value);

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};
// "{address}:{port}" as a literal socket address: "a.b.c.d:port" or
// "[ipv6%scope]:port"; no name resolution.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// The handshake frame followed by the status request.
std::string ping_request_bytes(std::string_view address, std::uint16_t port);

// The server's status answer read from the connected socket `fd` (the
// request already sent): three VarInts (packet length, packet id, text
// length, each at most five bytes), then the status text, read by
// read_status_text (invalid UTF-8 replaced first). Within `limits`.
Result<PingResult> read_status_answer(int fd, const PingLimits& limits = {});

// Players and message of the day from the status text (already valid UTF-8),
// by the strict reader; an error when it is not one JSON value (a NUL byte
// or anything else but white space after it) or is nested deeper than
// kMaxStatusDepth.
Result<PingResult> read_status_text(std::string_view text);

}  // namespace vm::social
