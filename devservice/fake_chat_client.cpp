/*
 * Listens on a Unix socket and runs one thread that accepts connections one after another, reads
 * length-prefixed frames and answers the first frame of each connection as the script says. The
 * constructor binds the socket and starts the thread; the destructor sets the stop flag, shuts the
 * sockets down and joins. One mutex guards the state shared with callers, and a version number
 * rises with each recorded frame, opened connection and closed connection, so that wait_for can
 * sleep until something is new.
 */
#include "devservice/fake_chat_client.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace vm::devservice {
namespace {

// Frames larger than this end the connection: the launcher never sends them.
constexpr std::uint32_t kMaxAcceptedPayload = 1 << 20;

// End of stream and errors both give false, so a peer that closes halfway through a frame is
// treated like one that closes between frames. A size of zero gives true without a read, which is
// how an empty payload passes.
bool read_exact(int fd, void* buffer, std::size_t size) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error; without it SIGPIPE would by
    // default end the whole process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Both numbers go out least significant byte first whatever the host's byte order: opcode 1 with
// length 300 gives 01 00 00 00 2C 01 00 00.
std::string header(std::uint32_t opcode, std::uint32_t length) {
  std::string out(8, '\0');
  for (int i = 0; i < 4; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>((opcode >> (8 * i)) & 0xFF);
    out[static_cast<std::size_t>(4 + i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
  }
  return out;
}

bool send_frame(int fd, std::uint32_t opcode, std::string_view payload) {
  return write_all(fd, header(opcode, static_cast<std::uint32_t>(payload.size()))) && write_all(fd, payload);
}

constexpr std::string_view kReady =
    R"({"cmd":"DISPATCH","data":{"v":1,"config":{"cdn_host":"cdn.invalid","api_endpoint":"//api.invalid",)"
    R"("environment":"production"},"user":{"id":"1","username":"fake","discriminator":"0"}},"evt":"READY","nonce":null})";
constexpr std::string_view kInvalidClient = R"({"code":4000,"message":"Invalid Client ID"})";

}  // namespace

FakeChatClient::FakeChatClient(std::filesystem::path folder, std::string name) : path_(folder / name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = path_.string();
  // A path that exactly fills sun_path is refused too, because the zeroed structure must keep one
  // byte for the closing NUL.
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("fake chat client: socket path too long");
  std::memcpy(address.sun_path, path.data(), path.size());
  // A socket file left at this path would make bind fail.
  std::filesystem::remove(path_);
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0) {
    // The error text is taken before close, which may overwrite errno.
    const std::string why = std::strerror(errno);
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("fake chat client: cannot listen at " + path + ": " + why);
  }
  // Started in the body, when every member is built, since serve uses members declared after
  // thread_.
  thread_ = std::thread([this] { serve(); });
}

FakeChatClient::~FakeChatClient() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Wakes a blocked recv. The lock matters: serve closes the descriptor and resets active_fd_
    // under it, so this number cannot meanwhile belong to another file.
    if (active_fd_ >= 0) ::shutdown(active_fd_, SHUT_RDWR);
  }
  changed_.notify_all();  // ends a paced wait
  ::shutdown(listener_, SHUT_RDWR);
  // The listener is closed only after the join, so the thread cannot accept on a reused descriptor
  // number.
  thread_.join();
  ::close(listener_);
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void FakeChatClient::pace(ChatPace pace) {
  std::lock_guard lock(mu_);
  pace_ = pace;
}

bool FakeChatClient::pause() {
  std::unique_lock lock(mu_);
  const auto interval = pace_.interval;
  return !changed_.wait_for(lock, interval, [this] { return stopping_; });
}

// Reads exactly `size` bytes; a slow read takes at most the pace's drain
// bytes per interval.
bool FakeChatClient::read_paced(int fd, void* buffer, std::size_t size, bool slow) {
  if (!slow) return read_exact(fd, buffer, size);
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    std::size_t step;
    {
      std::lock_guard lock(mu_);
      // The pace is read anew for each step, so a change applies in the middle of a frame. At
      // least one byte is taken, or drain_bytes = 0 would loop forever. With 1024, a payload of
      // 2500 bytes is read as 1024, 1024 and 452, with a pause after each.
      step = std::min(size, std::max<std::size_t>(pace_.drain_bytes, 1));
    }
    if (!read_exact(fd, p, step) || !pause()) return false;
    p += step;
    size -= step;
  }
  return true;
}

void FakeChatClient::script(std::vector<ChatReply> replies) {
  std::lock_guard lock(mu_);
  // An empty list leaves the old replies in place, because serve takes front() without checking.
  if (!replies.empty()) replies_ = std::move(replies);
}

std::vector<ChatFrame> FakeChatClient::frames() const {
  std::lock_guard lock(mu_);
  return frames_;
}

int FakeChatClient::connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

int FakeChatClient::closed_connections() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void FakeChatClient::on_frame(std::function<void(const ChatFrame&)> callback) {
  std::lock_guard lock(mu_);
  on_frame_ = std::move(callback);
}

bool FakeChatClient::wait_for(const std::function<bool(const FakeChatClient&)>& ready,
                              std::chrono::milliseconds deadline) const {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard lock(mu_);
      // The version is noted before `ready` runs, so a change made during the check ends the wait
      // below at once. `ready` runs unlocked because the getters it calls take the same mutex.
      seen = version_;
    }
    if (ready(*this)) return true;
    std::unique_lock lock(mu_);
    if (!changed_.wait_until(lock, until, [&] { return version_ != seen; })) {
      lock.unlock();
      return ready(*this);
    }
  }
}

bool FakeChatClient::record(int connection, std::uint32_t opcode, std::string payload) {
  std::function<void(const ChatFrame&)> callback;
  ChatFrame frame{connection, opcode, std::move(payload)};
  {
    std::lock_guard lock(mu_);
    frames_.push_back(frame);
    ++version_;
    callback = on_frame_;
  }
  changed_.notify_all();
  // Called on a copy and outside the lock, so the callback may use the getters; the frame is
  // already in frames() by then.
  if (callback) callback(frame);
  return true;
}

void FakeChatClient::serve() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    ChatReply reply;
    int connection;
    {
      std::lock_guard lock(mu_);
      // The destructor may have run its shutdown between accept and this point, when active_fd_
      // was still -1; going on would leave the join waiting for the peer.
      if (stopping_) {
        ::close(fd);
        return;
      }
      active_fd_ = fd;
      connection = ++connections_;
      ++version_;
      reply = replies_.front();
      // The last reply stays: after {silence, ready} the first connection gets silence and all
      // later ones ready.
      if (replies_.size() > 1) replies_.erase(replies_.begin());
    }
    changed_.notify_all();
    handle(fd, connection, reply);
    {
      std::lock_guard lock(mu_);
      active_fd_ = -1;
      ::close(fd);
      ++closed_;
      ++version_;
    }
    changed_.notify_all();
  }
}

void FakeChatClient::handle(int fd, int connection, ChatReply reply) {
  bool handshake_done = false;
  const bool slow = reply == ChatReply::ready_then_slow_drain;
  for (;;) {
    std::array<std::uint8_t, 8> head{};
    if (!read_paced(fd, head.data(), head.size(), slow && handshake_done)) return;
    std::uint32_t opcode = 0;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
      opcode |= static_cast<std::uint32_t>(head[static_cast<std::size_t>(i)]) << (8 * i);
      length |= static_cast<std::uint32_t>(head[static_cast<std::size_t>(4 + i)]) << (8 * i);
    }
    // Checked before the payload is allocated, so an announced length cannot force a huge buffer.
    if (length > kMaxAcceptedPayload) return;
    std::string payload(length, '\0');
    if (!read_paced(fd, payload.data(), payload.size(), slow && handshake_done)) return;
    record(connection, opcode, std::move(payload));
    if (handshake_done) continue;
    handshake_done = true;
    // Reached once per connection, after its first frame, whatever the opcode. A break goes back
    // to reading and recording; a return makes serve close the connection.
    switch (reply) {
      case ChatReply::ready:
      case ChatReply::ready_then_slow_drain:
        if (!send_frame(fd, 1, kReady)) return;
        break;
      case ChatReply::silence:
        break;
      case ChatReply::error_then_close:
        (void)send_frame(fd, 2, kInvalidClient);
        return;
      case ChatReply::oversize_length:
        if (!write_all(fd, header(1, 0x80000000u))) return;
        break;
      case ChatReply::invalid_json:
        if (!send_frame(fd, 1, "{not json")) return;
        break;
      case ChatReply::close_after_handshake:
        (void)send_frame(fd, 1, kReady);
        return;
      case ChatReply::ready_then_nul:
        // The explicit length of 11 keeps the leading NUL, at which a plain C string would end.
        if (!send_frame(fd, 1, std::string(kReady) + std::string("\0{\"junk\":1}", 11))) return;
        break;
      case ChatReply::trickled_ready: {
        const std::string frame = header(1, static_cast<std::uint32_t>(kReady.size())) + std::string(kReady);
        for (char byte : frame) {
          if (!write_all(fd, std::string_view(&byte, 1)) || !pause()) return;
        }
        break;
      }
    }
  }
}

}  // namespace vm::devservice
