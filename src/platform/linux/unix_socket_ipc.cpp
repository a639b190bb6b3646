#include "platform/linux/unix_socket_ipc.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vm::platform::linux_ipc {
namespace {

Error system_error(const char* what, int err) {
  if (err == EAGAIN || err == EWOULDBLOCK) return fail("{}: timed out", what);
  return fail("{}: {}", what, std::strerror(err));
}

class UnixSocketConnection final : public IpcConnection {
 public:
  explicit UnixSocketConnection(int fd) : fd_(fd) {}
  ~UnixSocketConnection() override { ::close(fd_); }
  UnixSocketConnection(const UnixSocketConnection&) = delete;
  UnixSocketConnection& operator=(const UnixSocketConnection&) = delete;

  Status write_all(std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // MSG_NOSIGNAL: a peer that went away is an error here, never SIGPIPE.
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return system_error("send", errno);
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  Status read_exact(std::span<std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::recv(fd_, bytes.data() + done, bytes.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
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

bool set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

class UnixSocketIpc final : public LocalIpc {
 public:
  explicit UnixSocketIpc(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::unique_ptr<IpcConnection> connect(std::string_view name, std::chrono::milliseconds timeout) override {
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

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // The send time-out also bounds a connect to a listener whose queue is full.
    if (!set_timeout(fd, SO_SNDTIMEO, timeout) || !set_timeout(fd, SO_RCVTIMEO, timeout) ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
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
