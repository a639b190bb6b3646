#include "social/server_ping.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/text.hpp"

namespace vm::social {
namespace {

using Clock = std::chrono::steady_clock;

// Closes the socket on every way out of the exchange.
class SocketFd {
 public:
  explicit SocketFd(int fd) : fd_(fd) {}
  ~SocketFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The per-call wait, cut short by what is left of the whole exchange.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds overall) : end_(Clock::now() + overall) {}
  // Milliseconds to wait for one call of at most `per_call`; 0 when the time is up.
  int wait_ms(std::chrono::milliseconds per_call) const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
    if (left.count() <= 0) return 0;
    return static_cast<int>(std::min(left, per_call).count());
  }

 private:
  Clock::time_point end_;
};

// Waits until `fd` is ready for `events`; false on time-out or error.
bool wait_for(int fd, short events, std::chrono::milliseconds per_call, const Deadline& deadline) {
  while (true) {
    int ms = deadline.wait_ms(per_call);
    if (ms <= 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, ms);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

Status connect_within(int fd, const SocketAddress& address, const PingLimits& limits, const Deadline& deadline) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail_text("cannot switch to non-blocking");
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
  const int connect_errno = errno;
  if (::fcntl(fd, F_SETFL, flags) < 0) return fail_text("cannot switch back to blocking");
  if (rc == 0) return {};
  if (connect_errno != EINPROGRESS && connect_errno != EINTR) return fail_text(std::strerror(connect_errno));
  if (!wait_for(fd, POLLOUT, limits.connect, deadline)) return fail_text("connection timed out");
  int pending = 0;
  socklen_t len = sizeof pending;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) return fail_text(std::strerror(errno));
  if (pending != 0) return fail_text(std::strerror(pending));
  return {};
}

Status set_timeout(int fd, int option, std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return fail_text(std::strerror(errno));
  return {};
}

// Every byte, however many sends it takes. MSG_NOSIGNAL: a peer that went
// away must not end the process.
Status send_all(int fd, std::string_view bytes, const PingLimits& limits, const Deadline& deadline) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return fail_text("send accepted nothing");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail_text(std::strerror(errno));
    if (!wait_for(fd, POLLOUT, limits.send, deadline)) return fail_text("send timed out");
  }
  return {};
}

// Up to `size` bytes (at least one); the end of the connection is an error.
Result<std::size_t> receive_some(int fd, char* into, std::size_t size, const PingLimits& limits,
                                 const Deadline& deadline) {
  while (true) {
    ssize_t n = ::recv(fd, into, size, MSG_DONTWAIT);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return fail_text("connection closed");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail_text(std::strerror(errno));
    if (!wait_for(fd, POLLIN, limits.receive, deadline)) return fail_text("receive timed out");
  }
}

Status receive_exactly(int fd, char* into, std::size_t size, const PingLimits& limits, const Deadline& deadline) {
  while (size > 0) {
    auto n = receive_some(fd, into, size, limits, deadline);
    if (!n) return std::move(n).take_error();
    into += *n;
    size -= *n;
  }
  return {};
}

// One VarInt, one byte per receive; never a sixth byte.
Result<std::uint32_t> read_varint(int fd, const PingLimits& limits, const Deadline& deadline) {
  std::uint32_t value = 0;
  for (int i = 0; i < 5; ++i) {
    char byte = 0;
    auto n = receive_some(fd, &byte, 1, limits, deadline);
    if (!n) return std::move(n).take_error();
    const auto b = static_cast<unsigned char>(byte);
    value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);  // bits past 31 drop out
    if ((b & 0x80) == 0) return value;
  }
  return fail_text("VarInt too big");
}

bool parse_port(std::string_view digits, std::uint16_t& port) {
  if (digits.empty() || digits.size() > 5) return false;
  std::uint32_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v > 65535) return false;
  port = static_cast<std::uint16_t>(v);
  return true;
}

bool parse_scope(std::string_view digits, std::uint32_t& scope) {
  if (digits.empty() || digits.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  scope = static_cast<std::uint32_t>(v);
  return true;
}

// The message of the day: "description" as a string, or its string "text".
std::string status_description_text(const Json& description) {
  if (description.is_string()) return description.get<std::string>();
  if (description.is_object()) {
    auto text = description.find("text");
    if (text != description.end() && text->is_string()) return text->get<std::string>();
  }
  return {};
}

// A players count: a JSON integer read as the protocol's number (its low 32
// bits); anything else counts as 0.
std::uint32_t player_count(const Json& players, const char* key) {
  if (!players.is_object()) return 0;
  auto it = players.find(key);
  if (it == players.end()) return 0;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint32_t>(it->get<std::int64_t>());
  return 0;
}

Result<PingResult> read_answer(int fd, const PingLimits& limits, const Deadline& deadline);

Result<PingResult> exchange(const std::string& address, std::uint16_t port, const PingLimits& limits) {
  Deadline deadline(limits.overall);
  auto target = parse_socket_address(fmt::format("{}:{}", address, port));
  if (!target) return fail_text("not a literal socket address");
  SocketFd socket(::socket(target->storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return fail_text(std::strerror(errno));
  const int fd = socket.get();
  VM_TRY(connect_within(fd, *target, limits, deadline));
  VM_TRY(set_timeout(fd, SO_RCVTIMEO, limits.receive));
  VM_TRY(set_timeout(fd, SO_SNDTIMEO, limits.send));
  VM_TRY(send_all(fd, ping_request_bytes(address, port), limits, deadline));
  return read_answer(fd, limits, deadline);
}

}  // namespace

Result<PingResult> read_status_answer(int fd, const PingLimits& limits) {
  Deadline deadline(limits.overall);
  return read_answer(fd, limits, deadline);
}

namespace {

// The status answer: its length, its packet id and the status text's length
// as VarInts, then the text.
Result<PingResult> read_answer(int fd, const PingLimits& limits, const Deadline& deadline) {
  auto packet_length = read_varint(fd, limits, deadline);
  if (!packet_length) return std::move(packet_length).take_error();
  auto packet_id = read_varint(fd, limits, deadline);
  if (!packet_id) return std::move(packet_id).take_error();
  auto text_length = read_varint(fd, limits, deadline);
  if (!text_length) return std::move(text_length).take_error();
  if (*text_length > MAX_STATUS_JSON_LEN) return fail_text("JSON too large");

  std::string text(*text_length, '\0');
  VM_TRY(receive_exactly(fd, text.data(), text.size(), limits, deadline));
  if (!is_valid_utf8(text)) text = to_valid_utf8(text);
  return read_status_text(text);
}

}  // namespace

void write_varint(std::string& out, std::uint32_t value) {
  while (true) {
    if (value <= 0x7F) {
      out.push_back(static_cast<char>(value));
      return;
    }
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  // inet_pton reads up to a NUL: "127.0.0.1\0junk" must not pass as 127.0.0.1.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  SocketAddress out;
  std::uint16_t port = 0;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    if (!parse_port(text.substr(close + 2), port)) return std::nullopt;
    std::string_view host = text.substr(1, close - 1);
    std::uint32_t scope = 0;
    if (auto percent = host.find('%'); percent != std::string_view::npos) {
      if (!parse_scope(host.substr(percent + 1), scope)) return std::nullopt;
      host = host.substr(0, percent);
    }
    auto& a6 = reinterpret_cast<sockaddr_in6&>(out.storage);
    if (::inet_pton(AF_INET6, std::string(host).c_str(), &a6.sin6_addr) != 1) return std::nullopt;
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(port);
    a6.sin6_scope_id = scope;
    out.length = sizeof(sockaddr_in6);
    return out;
  }
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos || !parse_port(text.substr(colon + 1), port)) return std::nullopt;
  std::string host(text.substr(0, colon));
  auto& a4 = reinterpret_cast<sockaddr_in&>(out.storage);
  // inet_pton takes only the strict dotted form (four decimal parts).
  if (::inet_pton(AF_INET, host.c_str(), &a4.sin_addr) != 1) return std::nullopt;
  a4.sin_family = AF_INET;
  a4.sin_port = htons(port);
  out.length = sizeof(sockaddr_in);
  return out;
}

std::string ping_request_bytes(std::string_view address, std::uint16_t port) {
  std::string body;
  body.reserve(address.size() + 16);
  write_varint(body, 0);  // packet id: handshake
  write_varint(body, static_cast<std::uint32_t>(PING_PROTOCOL_VERSION));
  write_varint(body, static_cast<std::uint32_t>(address.size()));
  body.append(address);
  body.push_back(static_cast<char>(port >> 8));
  body.push_back(static_cast<char>(port & 0xFF));
  write_varint(body, 1);  // next state: status
  std::string frame;
  frame.reserve(body.size() + 7);
  write_varint(frame, static_cast<std::uint32_t>(body.size()));
  frame.append(body);
  frame.append("\x01\x00", 2);  // the status request: length 1, packet id 0
  return frame;
}

Result<PingResult> read_status_text(std::string_view text) {
  // The one strict reader of peers' JSON; a repeated key counts as its last
  // occurrence, as a parsed value has it.
  auto status = parse_json_strict(text, RepeatedKeys::KeepLast);
  if (!status) return fail_text("status text is not one JSON value");
  PingResult result;
  result.online = true;
  if (!status->is_object()) return result;
  // Read in place: nothing of the value is copied but the message text.
  static const Json kNothing;
  auto member = [&](const char* key) -> const Json& {
    auto it = status->find(key);
    return it == status->end() ? kNothing : *it;
  };
  const Json& players = member("players");
  result.players_online = player_count(players, "online");
  result.players_max = player_count(players, "max");
  result.motd = status_description_text(member("description"));
  return result;
}

PingResult ping_server(const std::string& address, std::uint16_t port, const PingLimits& limits) {
  auto result = exchange(address, port, limits);
  // Every failure is the offline record; its cause is not shown anywhere.
  if (!result) return PingResult{};
  return std::move(result).value();
}

}  // namespace vm::social
