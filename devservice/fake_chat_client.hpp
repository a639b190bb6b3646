#pragma once
// A stand-in for the chat client's presence endpoint: a Unix stream socket
// "<folder>/discord-ipc-0" (or another name) that answers each connection's
// handshake as scripted and records every frame it receives.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vm::devservice {

enum class ChatReply {
  ready,                  // a READY dispatch, then reads frames until the launcher closes
  silence,                // never answers, reads until the launcher closes
  error_then_close,       // an error frame (opcode 2), then closes
  oversize_length,        // a header announcing 2 GiB, no payload
  invalid_json,           // a frame whose payload is not JSON
  close_after_handshake,  // a READY dispatch, then closes at once
  ready_then_nul,         // a READY dispatch whose payload goes on with a NUL and junk after the JSON
  trickled_ready,         // the READY frame one byte per pace interval, then reads frames
  ready_then_slow_drain,  // a READY dispatch, then reads at most pace.drain_bytes per interval
};

// How slowly the trickling and draining replies go.
struct ChatPace {
  std::chrono::milliseconds interval{100};
  std::size_t drain_bytes = 1024;
};

struct ChatFrame {
  int connection = 0;  // 1 for the first connection accepted
  std::uint32_t opcode = 0;
  std::string payload;
};

class FakeChatClient {
 public:
  // Listens at once; throws std::runtime_error when it cannot.
  explicit FakeChatClient(std::filesystem::path folder, std::string name = "discord-ipc-0");
  ~FakeChatClient();
  FakeChatClient(const FakeChatClient&) = delete;
  FakeChatClient& operator=(const FakeChatClient&) = delete;

  // Replies for the next connections in turn; the last one answers every later
  // connection. The default is ready.
  void script(std::vector<ChatReply> replies);
  void pace(ChatPace pace);

  std::filesystem::path path() const { return path_; }
  std::vector<ChatFrame> frames() const;
  int connections() const;
  int closed_connections() const;  // connections that have ended, by either side

  // Waits until `ready` holds on the frames (checked whenever something
  // changes); false when the deadline passes first.
  bool wait_for(const std::function<bool(const FakeChatClient&)>& ready,
                std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;

  // Optional: each frame as it arrives (from the fake's own thread).
  void on_frame(std::function<void(const ChatFrame&)> callback);

 private:
  void serve();
  void handle(int fd, int connection, ChatReply reply);
  bool record(int connection, std::uint32_t opcode, std::string payload);
  // Waits one pace interval; false when the fake is stopping.
  bool pause();
  bool read_paced(int fd, void* buffer, std::size_t size, bool slow);

  std::filesystem::path path_;
  int listener_ = -1;
  std::thread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  int active_fd_ = -1;
  std::vector<ChatReply> replies_{ChatReply::ready};
  ChatPace pace_;
  std::vector<ChatFrame> frames_;
  int connections_ = 0;
  int closed_ = 0;
  std::uint64_t version_ = 0;  // counts every change, for wait_for
  std::function<void(const ChatFrame&)> on_frame_;
};

}  // namespace vm::devservice
