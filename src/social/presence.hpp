#pragma once
// Rich presence in the chat client over its local IPC endpoints
// "discord-ipc-0" ... "discord-ipc-9": "In Launcher" while no game runs,
// "Playing Minecraft" with the pack's name while one does. Best effort: every
// failure is dropped, nothing is retried until the next presence call, and no
// call reports anything to its caller.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "platform/local_ipc.hpp"

namespace vm::social {

inline constexpr int kPresenceEndpointCount = 10;
// One whole connection attempt (open, handshake written, answer read) and
// each frame write end within this time in all: a chat client that answers
// or reads a byte at a time never holds the presence lock longer.
inline constexpr std::chrono::milliseconds kPresenceIoTimeout{5000};
// Larger frames are refused in both directions.
inline constexpr std::size_t kPresenceMaxFrameBytes = 64 * 1024;
inline constexpr std::size_t kPresenceHeaderBytes = 8;

enum class PresenceOpcode : std::uint32_t { handshake = 0, frame = 1 };

inline constexpr const char* kLauncherActivityState = "In Launcher";
inline constexpr const char* kLauncherActivityDetails = "Vornmarch";
inline constexpr const char* kGameActivityState = "Playing Minecraft";

struct PresenceActivity {
  std::string details;
  std::string state;
  std::int64_t start = 0;  // Unix seconds
};

// The endpoint name of index i: "discord-ipc-{i}".
std::string presence_endpoint_name(int index);
// Opcode then length, both 4 bytes little-endian.
std::array<std::uint8_t, kPresenceHeaderBytes> presence_frame_header(PresenceOpcode op, std::uint32_t length);
// Compact JSON, keys in byte order: {"client_id":"…","v":1}.
std::string presence_handshake_payload(std::string_view application_id);
// {"args":{"activity":{"details":…,"state":…,"timestamps":{"start":…}},"pid":…},"cmd":"SET_ACTIVITY","nonce":…}
std::string presence_activity_payload(const PresenceActivity& activity, std::uint32_t pid, std::string_view nonce);

// The chat client's answer to the handshake. Any whole frame whose payload is
// one JSON value in UTF-8 answers it; its opcode and content are not looked
// at. The value is read by the strict reader, as everything a peer sends:
// nothing may follow it but white space (a NUL and what comes after it are
// not the end of the text).
Status read_handshake_answer(platform::IpcConnection& connection, platform::IpcDeadline deadline);

struct PresenceDeps {
  platform::LocalIpc* ipc = nullptr;           // null: nothing ever opens
  std::string application_id;                  // sent as a JSON string
  std::uint32_t pid = 0;                       // the launcher's own process id
  std::function<std::string()> nonce;          // a fresh version-4 UUID per frame
  Clock* clock = nullptr;                      // null: the system clock (also sets the deadlines)
  // The overall limit of one connection attempt and of one frame write.
  std::chrono::milliseconds io_timeout = kPresenceIoTimeout;
};

// One presence state: the connection (after a completed handshake) and the
// launcher's start time, behind one mutex that is held across a whole
// connection attempt and across each write.
class Presence {
 public:
  Presence(PresenceDeps deps, std::int64_t started_at);

  // Connects when no connection is held (the held one is not probed).
  void connect();
  // The launcher activity with the launcher's start time.
  void set_launcher_activity();
  // The game activity; its start is the moment of this call.
  void set_game_activity(std::string pack_name);

  bool connected();
  std::int64_t started_at() const { return started_at_; }

 private:
  void connect_locked();
  void send_locked(const PresenceActivity& activity);
  std::int64_t now();
  platform::IpcDeadline deadline();

  PresenceDeps deps_;
  const std::int64_t started_at_;
  std::mutex mu_;
  std::unique_ptr<platform::IpcConnection> client_;
};

// The process-wide PRESENCE. start_presence creates it once (later calls only
// connect and set the launcher activity again); before that the other calls do
// nothing. Each runs on a presence thread of its own (spawn_presence_thread).
void start_presence(PresenceDeps deps);
void set_game_presence(std::string pack_name);
void restore_launcher_presence();

// Runs `work` on a new detached plain thread. Presence never fails toward its
// callers: when no thread can be started, the work is dropped.
void spawn_presence_thread(std::function<void()> work);

}  // namespace vm::social
