#pragma once
// Local IPC endpoints of other desktop programs (the chat client's presence
// socket): a stream connection opened by endpoint name, written and read in
// whole blocks. Every call ends by the deadline it is given, however slowly
// the peer reads or answers: a peer that moves one byte at a time cannot
// stretch a call past it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/result.hpp"

namespace vm::platform {

using IpcDeadline = std::chrono::steady_clock::time_point;

// One open connection; closed when destroyed.
class IpcConnection {
 public:
  virtual ~IpcConnection() = default;
  // Every byte by `deadline`, or an error (the peer closed, a failure, the
  // deadline passed). A closed peer never raises a signal.
  virtual Status write_all(std::span<const std::uint8_t> bytes, IpcDeadline deadline) = 0;
  // Exactly bytes.size() bytes by `deadline`, or an error (the end of the
  // stream, a failure, the deadline passed).
  virtual Status read_exact(std::span<std::uint8_t> bytes, IpcDeadline deadline) = 0;
};

class LocalIpc {
 public:
  virtual ~LocalIpc() = default;
  // Connects to the endpoint `name` ("discord-ipc-0") by `deadline`; null when
  // it does not open (nobody listens, no such endpoint, a name that cannot be
  // addressed, the deadline passed).
  virtual std::unique_ptr<IpcConnection> connect(std::string_view name, IpcDeadline deadline) = 0;
};

}  // namespace vm::platform
