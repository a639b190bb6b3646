// Any bytes as a game server's answer to the status request: the VarInt
// framing, the status text and its record, read from a real socket.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "social/server_ping.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A socket buffer holds a whole input, so the answer is written before it is read.
  if (size > 64 * 1024) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  int buffer = 256 * 1024;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  for (std::size_t off = 0; off < size;) {
    ssize_t n = ::send(fds[0], data + off, size - off, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    off += static_cast<std::size_t>(n);
  }
  ::shutdown(fds[0], SHUT_WR);
  vm::social::PingLimits limits;
  limits.receive = std::chrono::milliseconds(1000);
  limits.overall = std::chrono::milliseconds(2000);
  auto answer = vm::social::read_status_answer(fds[1], limits);
  ::close(fds[0]);
  ::close(fds[1]);
  if (answer && !answer->online) __builtin_trap();

  // The same bytes as a status text and as a socket address.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vm::social::read_status_text(text);
  (void)vm::social::parse_socket_address(text);
  return 0;
}
