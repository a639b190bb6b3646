#pragma once
// A game server for the server list ping: a listener on loopback that reads
// each connection's handshake and status request, records the handshake and
// answers with the reply it is set to. Normal answers, silence, a trickle,
// a text closed half-way, announced lengths around the limit, a VarInt that
// never ends, invalid UTF-8, JSON that is not an object and deep nesting are
// all one reply each.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace vm::devservice {

struct PingReply {
  enum class Kind {
    Status,         // the frame with `text`
    Silent,         // nothing at all, until the client or the peer closes
    Trickle,        // the frame `chunk_bytes` at a time, `pause` between pieces
    CloseMidText,   // the header and half of `text`, then the connection closes
    VarIntTooBig,   // a packet length of five bytes that all carry the continuation bit
    AnnounceLength, // the header announces `announced` bytes; `text` follows
  };
  Kind kind = Kind::Status;
  std::string text;  // the status text, sent as given (any bytes)
  std::size_t chunk_bytes = 4;
  std::chrono::milliseconds pause{0};
  std::uint32_t announced = 0;
  std::int32_t packet_id = 0;

  // {"version":…,"players":{"max":…,"online":…},"description":{"text":motd}}
  static PingReply status(std::uint32_t online, std::uint32_t max, const std::string& motd);
  static PingReply raw_text(std::string text);
  static PingReply silent();
  static PingReply trickle(std::string text, std::size_t chunk_bytes, std::chrono::milliseconds pause);
  static PingReply closed_mid_text();
  // A valid status text of exactly `bytes` bytes (at least 64).
  static PingReply sized(std::size_t bytes);
  static PingReply varint_too_big();
  // Bytes 0xFF and 0xC3 0x28 inside the description string.
  static PingReply invalid_utf8();
  static PingReply non_object();
  // `levels` nested arrays under "players".
  static PingReply deep_nesting(std::size_t levels);
};

// What one client sent before the answer.
struct PingHandshake {
  std::int32_t protocol = 0;
  std::string address;  // as sent
  std::uint16_t port = 0;
  std::int32_t next_state = 0;
  bool status_request = false;  // the two bytes 0x01 0x00 followed
};

class PingPeer {
 public:
  PingPeer();
  ~PingPeer();
  PingPeer(const PingPeer&) = delete;
  PingPeer& operator=(const PingPeer&) = delete;

  // Listens on `host` ("127.0.0.1", "::1"); port 0 picks a free one.
  Status start(const std::string& host = "127.0.0.1", int port = 0);
  // Closes the listener and every open connection, and waits for them.
  void stop();
  int port() const;

  void set_reply(PingReply reply);
  std::vector<PingHandshake> handshakes() const;
  std::size_t handshake_count() const;
  void clear_handshakes();
  // Waits until at least `count` handshakes arrived; false on time-out.
  bool wait_for_handshakes(std::size_t count, std::chrono::milliseconds timeout) const;
  // Connections accepted so far (a client that only connected counts too).
  std::size_t connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vm::devservice
