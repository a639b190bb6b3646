#pragma once
// Child processes started without a terminal, their output read through
// pipes. A child is reached only through the handle opened at its start:
// waiting and stopping never go through a bare process id, which may since
// belong to another process.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace vm::platform {

// The read end of a pipe from a child; closed when destroyed.
class InputPipe {
 public:
  virtual ~InputPipe() = default;
  // Up to buffer.size() bytes; 0 at the end of the stream. The error is the
  // system's message.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

struct ProcessSpec {
  std::filesystem::path program;  // run as is, never looked up on PATH
  std::vector<std::string> args;  // after the program name, each passed unchanged
  std::filesystem::path working_dir;  // empty: the launcher's own
};

// A started child: standard output and standard error are pipes to us,
// standard input is the launcher's, and it runs in a session of its own.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual std::uint32_t pid() const = 0;
  // Each pipe is handed out once; null afterwards.
  virtual std::unique_ptr<InputPipe> take_stdout() = 0;
  virtual std::unique_ptr<InputPipe> take_stderr() = 0;
  // Blocks until the child has ended and reaps it. The exit code, or 128 plus
  // the number of the signal that ended it. Call from one thread only.
  virtual Result<int> wait() = 0;
  // Ends the child at once (it cannot catch this). Safe to call while another
  // thread waits; the error is the system's message (also when the child has
  // already been reaped).
  virtual Status kill() = 0;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // The error is the system's message.
  virtual Result<std::unique_ptr<ChildProcess>> spawn(const ProcessSpec& spec) = 0;
};

}  // namespace vm::platform
