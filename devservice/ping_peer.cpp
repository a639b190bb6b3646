/*
 * Plays a game server's side of the server list ping over plain sockets. start() opens the
 * listener and runs an accept loop on its own thread; that loop gives each accepted connection a
 * thread, which parses the handshake, records it, copies the current reply and sends it in the
 * shape its kind asks for. The recorded handshakes, the reply, the list of connections and the
 * stop flag are shared under one mutex, and one condition variable wakes both waiting tests and
 * paused answers. stop() must end the accept loop before it joins the connection threads, so that
 * no new ones appear.
 */
#include "devservice/ping_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <list>
#include <set>

#include <fmt/format.h>

#include "core/json.hpp"

namespace vm::devservice {
namespace {

// Writes seven bits per byte, lowest group first, with the top bit set while more follow. 300
// becomes 0xAC 0x02, and 0 is still one byte.
void put_varint(std::string& out, std::uint32_t v) {
  while (v > 0x7F) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Loops because recv may return fewer bytes than asked for. False means the stream ended or failed
// first, and `into` may then be partly filled.
bool read_exactly(int fd, char* into, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, into, n, 0);
    if (r > 0) {
      into += r;
      n -= static_cast<std::size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// Reads one byte at a time so that nothing past the number is taken from the socket; the bytes
// after it belong to the packet. A fifth byte that still has its top bit set gives none, as does
// the end of the stream.
std::optional<std::uint32_t> read_varint(int fd) {
  std::uint32_t v = 0;
  for (int i = 0; i < 5; ++i) {
    char b;
    if (!read_exactly(fd, &b, 1)) return std::nullopt;
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b) & 0x7F) << (7 * i);
    if ((static_cast<unsigned char>(b) & 0x80) == 0) return v;
  }
  return std::nullopt;
}

// A VarInt from the front of `bytes`.
std::optional<std::uint32_t> take_varint(std::string_view& bytes) {
  // The caller's view moves forward with each byte read, even when the result is none because the
  // bytes ran out or the fifth still asked for more.
  std::uint32_t v = 0;
  for (int i = 0; i < 5 && !bytes.empty(); ++i) {
    auto b = static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
    v |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return v;
  }
  return std::nullopt;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop drops what went out and goes on.
    // MSG_NOSIGNAL turns a closed client into an error return instead of SIGPIPE.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else return false;
  }
  return true;
}

// The header of a status answer: packet length, packet id, text length.
std::string header(std::int32_t packet_id, std::uint32_t text_length, std::size_t text_bytes) {
  std::string id_and_length;
  put_varint(id_and_length, static_cast<std::uint32_t>(packet_id));
  put_varint(id_and_length, text_length);
  std::string out;
  // The packet length counts the id, the text length field and the text bytes really sent, but not
  // itself. For id 0 and 300 bytes of text it is 1 + 2 + 300 = 303. `text_length` may differ from
  // `text_bytes`, which lets an answer announce a length it does not send.
  put_varint(out, static_cast<std::uint32_t>(id_and_length.size() + text_bytes));
  out += id_and_length;
  return out;
}

}  // namespace

PingReply PingReply::status(std::uint32_t online, std::uint32_t max, const std::string& motd) {
  Json players = Json::object();
  players["max"] = max;
  players["online"] = online;
  players["sample"] = Json::array();
  Json text = Json::object();
  text["version"] = Json{{"name", "1.21"}, {"protocol", 767}};
  text["players"] = players;
  text["description"] = Json{{"text", motd}};
  return raw_text(dump_compact(text));
}

PingReply PingReply::raw_text(std::string text) {
  PingReply r;
  r.text = std::move(text);
  return r;
}

PingReply PingReply::silent() {
  PingReply r;
  r.kind = Kind::Silent;
  return r;
}

PingReply PingReply::trickle(std::string text, std::size_t chunk_bytes, std::chrono::milliseconds pause) {
  PingReply r = raw_text(std::move(text));
  r.kind = Kind::Trickle;
  // A piece of zero bytes would never shorten the frame, and the sending loop in answer() would
  // not end.
  r.chunk_bytes = std::max<std::size_t>(chunk_bytes, 1);
  r.pause = pause;
  return r;
}

PingReply PingReply::closed_mid_text() {
  PingReply r = status(3, 20, "closing soon");
  r.kind = Kind::CloseMidText;
  return r;
}

PingReply PingReply::sized(std::size_t bytes) {
  std::string head = R"({"players":{"max":100,"online":42},"description":{"text":"sized"},"padding":")";
  std::string text = head;
  const std::size_t tail = 2;  // "}
  // The padding fills what the fixed parts leave: they take 77 + 2 bytes, so 100 asked for gives
  // 21 times 'x'. When there is no room left, nothing is added and the text is just the fixed
  // parts.
  if (bytes > head.size() + tail) text.append(bytes - head.size() - tail, 'x');
  text += "\"}";
  return raw_text(std::move(text));
}

PingReply PingReply::varint_too_big() {
  PingReply r;
  r.kind = Kind::VarIntTooBig;
  return r;
}

PingReply PingReply::invalid_utf8() {
  return raw_text("{\"players\":{\"max\":10,\"online\":1},\"description\":\"bad \xff and \xc3\x28 end\"}");
}

PingReply PingReply::non_object() { return raw_text("[{\"players\":{\"max\":10,\"online\":1}}]"); }

PingReply PingReply::deep_nesting(std::size_t levels) {
  std::string text = R"({"description":"deep","players":)";
  text.append(levels, '[');
  text.append(levels, ']');
  text += "}";
  return raw_text(std::move(text));
}

// `mu` guards the reply, the handshakes, the counter, the stop flag and the connection list. The
// descriptors and the port are set before the acceptor thread starts, and stop() resets
// `listen_fd` only after joining it, so they are read without the lock.
struct PingPeer::Impl {
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  PingReply reply = PingReply::status(0, 20, "A Vornmarch server");
  std::vector<PingHandshake> handshakes;
  std::size_t connections = 0;
  bool stopping = false;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  int port = 0;
  std::thread acceptor;
  struct Connection {
    std::thread thread;
    int fd;
    // Set under `mu` as the thread's last step, so whoever sees it true under the lock can join
    // with hardly a wait.
    bool done = false;
  };
  std::list<Connection> live;  // guarded by mu

  // Waits `d` unless the peer stops first; true when it stopped.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    // Handshake notifications wake this too; the predicate sends it back to sleep for the rest of
    // the time unless the peer is stopping.
    return changed.wait_for(lock, d, [&] { return stopping; });
  }

  // Holds the connection until the client closes it or the peer stops.
  static void drain(int fd) {
    char sink[512];
    while (true) {
      ssize_t r = ::recv(fd, sink, sizeof sink, 0);
      if (r > 0) continue;
      if (r < 0 && errno == EINTR) continue;
      return;
    }
  }

  // Reads the length, then the whole packet, and takes the fields from that buffer in wire order:
  // id, protocol, address, port, next state. None means the packet was malformed or cut off, and
  // serve() then neither records nor answers it.
  std::optional<PingHandshake> read_handshake(int fd) {
    auto length = read_varint(fd);
    // Checked before the buffer is allocated, so the client's number cannot ask for more than 4096
    // bytes.
    if (!length || *length > 4096) return std::nullopt;
    std::string packet(*length, '\0');
    if (!read_exactly(fd, packet.data(), packet.size())) return std::nullopt;
    std::string_view p = packet;
    PingHandshake h;
    auto id = take_varint(p);
    auto protocol = take_varint(p);
    auto address_length = take_varint(p);
    if (!id || *id != 0 || !protocol || !address_length || p.size() < *address_length + 2) return std::nullopt;
    h.protocol = static_cast<std::int32_t>(*protocol);
    h.address = std::string(p.substr(0, *address_length));
    p.remove_prefix(*address_length);
    // The port is two bytes, high one first: 0x63 0xDD is 99 * 256 + 221 = 25565. The unsigned
    // casts keep bytes above 0x7F from turning negative.
    h.port = static_cast<std::uint16_t>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
    p.remove_prefix(2);
    auto next = take_varint(p);
    if (!next || !p.empty()) return std::nullopt;
    h.next_state = static_cast<std::int32_t>(*next);
    char request[2];
    // A missing or different request only leaves the flag false; the handshake is still returned.
    // This read waits for two bytes or the end of the stream, so a client that sends neither is
    // not recorded yet.
    h.status_request = read_exactly(fd, request, 2) && request[0] == 0x01 && request[1] == 0x00;
    return h;
  }

  void answer(int fd, const PingReply& r) {
    switch (r.kind) {
      case PingReply::Kind::Status:
        send_all(fd, header(r.packet_id, static_cast<std::uint32_t>(r.text.size()), r.text.size()) + r.text);
        break;
      case PingReply::Kind::AnnounceLength:
        // Only the text length is false here; the packet length still matches the bytes that
        // follow.
        send_all(fd, header(r.packet_id, r.announced, r.text.size()) + r.text);
        break;
      case PingReply::Kind::Silent:
        drain(fd);  // no answer and no end: the client's wait runs out
        return;
      case PingReply::Kind::Trickle: {
        std::string frame = header(r.packet_id, static_cast<std::uint32_t>(r.text.size()), r.text.size()) + r.text;
        std::string_view rest = frame;
        while (!rest.empty()) {
          std::size_t n = std::min(rest.size(), r.chunk_bytes);
          if (!send_all(fd, rest.substr(0, n))) return;
          rest.remove_prefix(n);
          // No pause after the last piece. A stop during a pause abandons the rest of the frame.
          if (!rest.empty() && pause(r.pause)) return;
        }
        break;
      }
      case PingReply::Kind::CloseMidText:
        // The header announces the full text, so the client is left waiting for the second half
        // when the end comes.
        send_all(fd, header(r.packet_id, static_cast<std::uint32_t>(r.text.size()), r.text.size()) +
                         r.text.substr(0, r.text.size() / 2));
        ::shutdown(fd, SHUT_RDWR);  // closed at once
        return;
      case PingReply::Kind::VarIntTooBig:
        send_all(fd, std::string("\xff\xff\xff\xff\xff\x01", 6));
        break;
    }
    ::shutdown(fd, SHUT_WR);
    // Sending has ended, but the thread stays until the client closes too, which keeps the socket
    // from being reaped while the client may still be reading.
    drain(fd);
  }

  // Leaves the descriptor open on return. stop() calls shutdown on the descriptors in `live`, and
  // one closed here could by then have been reused for something else.
  void serve(int fd) {
    if (auto h = read_handshake(fd)) {
      PingReply r;
      {
        // Recorded before the answer goes out, so a client that has its answer can count on
        // finding its handshake. The reply is copied so that a slow answer does not hold the lock.
        std::lock_guard lock(mu);
        handshakes.push_back(*h);
        r = reply;
      }
      changed.notify_all();
      answer(fd, r);
    }
  }

  // Needs `mu` held. Joining under it cannot deadlock, because a thread marked done has already
  // given the lock back.
  void reap_locked() {
    for (auto it = live.begin(); it != live.end();) {
      if (it->done) {
        it->thread.join();
        ::close(it->fd);
        it = live.erase(it);
      } else {
        ++it;
      }
    }
  }

  void accept_loop() {
    while (true) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      // A byte in the wake pipe means stop() was called; without the pipe, poll would wait for the
      // next client.
      if (r < 0 || (fds[1].revents & POLLIN)) return;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu);
      reap_locked();
      // A connection accepted while stop() runs is either in `live` in time for its shutdown, or
      // sees the flag here and is closed.
      if (stopping) {
        ::close(fd);
        return;
      }
      ++connections;
      live.push_back(Connection{{}, fd});
      // List nodes do not move, so the thread may keep this pointer while other connections come
      // and go. The lock is held until `thread` is assigned, so the new thread cannot mark itself
      // done before that.
      Connection* c = &live.back();
      c->thread = std::thread([this, c] {
        serve(c->fd);
        std::lock_guard done_lock(mu);
        c->done = true;
      });
    }
  }
};

PingPeer::PingPeer() : impl_(std::make_unique<Impl>()) {}

PingPeer::~PingPeer() { stop(); }

// Accepts only literal IPv4 or IPv6 addresses; a name such as "localhost" is refused, since
// nothing is resolved.
Status PingPeer::start(const std::string& host, int port) {
  // A client that goes away mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  sockaddr_storage addr{};
  socklen_t len = 0;
  auto& a4 = reinterpret_cast<sockaddr_in&>(addr);
  auto& a6 = reinterpret_cast<sockaddr_in6&>(addr);
  if (::inet_pton(AF_INET, host.c_str(), &a4.sin_addr) == 1) {
    a4.sin_family = AF_INET;
    a4.sin_port = htons(static_cast<std::uint16_t>(port));
    len = sizeof a4;
  } else if (::inet_pton(AF_INET6, host.c_str(), &a6.sin6_addr) == 1) {
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(static_cast<std::uint16_t>(port));
    len = sizeof a6;
  } else {
    return fail("the ping peer needs a literal address, not {}", host);
  }
  int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("ping peer socket: {}", std::strerror(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 128) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return fail("the ping peer cannot listen on {} port {}: {}", host, port, std::strerror(e));
  }
  // Reads the bound address back, since with port 0 the system has only now chosen the real one.
  socklen_t got = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &got);
  if (::pipe2(impl_->wake, O_CLOEXEC) != 0) {
    ::close(fd);
    return fail("ping peer pipe: {}", std::strerror(errno));
  }
  impl_->listen_fd = fd;
  impl_->port = ntohs(addr.ss_family == AF_INET ? a4.sin_port : a6.sin6_port);
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
  return {};
}

void PingPeer::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop, and covers a
  // peer that never started.
  if (impl_->listen_fd < 0) return;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    // Ends blocked reads and sends without closing the descriptors, which the connection threads
    // are still using.
    for (auto& c : impl_->live) ::shutdown(c.fd, SHUT_RDWR);
  }
  impl_->changed.notify_all();
  char b = 0;
  (void)!::write(impl_->wake[1], &b, 1);
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  // Connections end on the shutdown above; join them outside the lock they take.
  std::list<Impl::Connection> left;
  {
    std::lock_guard lock(impl_->mu);
    // Splicing moves the nodes themselves, so the pointers held by running threads stay valid.
    // Joining under the lock would deadlock, as each thread takes it to set `done`.
    left.splice(left.end(), impl_->live);
  }
  for (auto& c : left) {
    c.thread.join();
    ::close(c.fd);
  }
  ::close(impl_->listen_fd);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
  impl_->listen_fd = -1;
}

int PingPeer::port() const { return impl_->port; }

// Applies to handshakes read from now on; a connection already being answered keeps its own copy.
void PingPeer::set_reply(PingReply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->reply = std::move(reply);
}

std::vector<PingHandshake> PingPeer::handshakes() const {
  std::lock_guard lock(impl_->mu);
  return impl_->handshakes;
}

void PingPeer::clear_handshakes() {
  std::lock_guard lock(impl_->mu);
  impl_->handshakes.clear();
}

std::size_t PingPeer::handshake_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->handshakes.size();
}

// Counts the handshakes now in the list, so clear_handshakes() starts the count again. Returns at
// once if there are enough already.
bool PingPeer::wait_for_handshakes(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->handshakes.size() >= count; });
}

// A running total: it does not fall when connections end or when the handshakes are cleared.
std::size_t PingPeer::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

}  // namespace vm::devservice
