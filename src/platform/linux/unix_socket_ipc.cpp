#include "platform/linux/unix_socket_ipc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vm::platform::linux_ipc {
namespace {

Error system_error(const char* what, int err) { return fail("{}: {}", what, std::strerror(err)); }

// The time left until `deadline`, rounded up to whole milliseconds; zero or
// less once it has passed.
long long millis_left(IpcDeadline deadline) {
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
}

// Waits until the socket is ready for `events` (or reports an error or the
// peer's end, which the next call then sees) or the deadline passes.
Status wait_ready(int fd, short events, IpcDeadline deadline, const char* what) {
  for (;;) {
    const long long left = millis_left(deadline);
    if (left <= 0) return fail("{}: timed out", what);
    pollfd entry{fd, events, 0};
    const int n = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return system_error(what, errno);
  }
}

// A non-blocking socket: every call goes only as far as the socket allows at
// once and waits for more with poll against the call's deadline, so a peer
// that reads or answers a byte at a time still cannot hold a call past it.
class UnixSocketConnection final : public IpcConnection {
 public:
  explicit UnixSocketConnection(int fd) : fd_(fd) {}
  ~UnixSocketConnection() override { ::close(fd_); }
  UnixSocketConnection(const UnixSocketConnection&) = delete;
  UnixSocketConnection& operator=(const UnixSocketConnection&) = delete;

  Status write_all(std::span<const std::uint8_t> bytes, IpcDeadline deadline) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (millis_left(deadline) <= 0) return fail_text("send: timed out");
      // MSG_NOSIGNAL: a peer that went away is an error here, never SIGPIPE.
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          if (auto ready = wait_ready(fd_, POLLOUT, deadline, "send"); !ready) return ready;
          continue;
        }
        return system_error("send", errno);
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  Status read_exact(std::span<std::uint8_t> bytes, IpcDeadline deadline) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (millis_left(deadline) <= 0) return fail_text("recv: timed out");
      ssize_t n = ::recv(fd_, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          if (auto ready = wait_ready(fd_, POLLIN, deadline, "recv"); !ready) return ready;
          continue;
        }
        return system_error("recv", errno);
      }
      if (n == 0) return fail_text("recv: the peer closed the connection");
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

 private:
  int fd_;
};

bool set_send_timeout(int fd, long long millis) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(millis / 1000);
  tv.tv_usec = static_cast<suseconds_t>((millis % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

class UnixSocketIpc final : public LocalIpc {
 public:
  explicit UnixSocketIpc(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::unique_ptr<IpcConnection> connect(std::string_view name, IpcDeadline deadline) override {
    // A name is one file name in the folder, never a path of its own.
    if (folder_.empty() || name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
      return nullptr;
    }
    const std::string path = (folder_ / std::string(name)).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return nullptr;  // cannot be addressed: does not open
    std::memcpy(address.sun_path, path.data(), path.size());

    const long long left = millis_left(deadline);
    if (left <= 0) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // A blocking connect waits for room in a full listener queue at most as
    // long as the send time-out: the time left. Then the socket turns
    // non-blocking for the deadlines of the calls that follow.
    const int flags = ::fcntl(fd, F_GETFL);
    if (!set_send_timeout(fd, left) ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<UnixSocketConnection>(fd);
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace

std::unique_ptr<LocalIpc> make_unix_socket_ipc(std::filesystem::path folder) {
  return std::make_unique<UnixSocketIpc>(std::move(folder));
}

std::optional<std::filesystem::path> user_runtime_dir() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace vm::platform::linux_ipc
