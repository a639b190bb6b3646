#pragma once
// Local IPC endpoints of other desktop programs (the chat client's presence
// socket): a stream connection opened by endpoint name, written and read in
// whole blocks, each call bounded by the time-out given at connect.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/result.hpp"

namespace vm::platform {

// One open connection; closed when destroyed.
class IpcConnection {
 public:
  virtual ~IpcConnection() = default;
  // Every byte, or an error (the peer closed, a failure, the time-out ran out).
  // A closed peer never raises a signal.
  virtual Status write_all(std::span<const std::uint8_t> bytes) = 0;
  // Exactly bytes.size() bytes, or an error (the end of the stream, a failure,
  // the time-out ran out).
  virtual Status read_exact(std::span<std::uint8_t> bytes) = 0;
};

class LocalIpc {
 public:
  virtual ~LocalIpc() = default;
  // Connects to the endpoint `name` ("discord-ipc-0"); null when it does not
  // open (nobody listens, no such endpoint, a name that cannot be addressed).
  // `timeout` bounds the connect and every later write and read.
  virtual std::unique_ptr<IpcConnection> connect(std::string_view name, std::chrono::milliseconds timeout) = 0;
};

}  // namespace vm::platform
