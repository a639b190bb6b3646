#pragma once
// The game process session: from the moment the game's process has started
// until it has ended. It records the running game, tells the page the launch
// status, forwards every line of the game's output, and cleans up at the end.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/build_config.hpp"
#include "core/record.hpp"
#include "game/game_process.hpp"
#include "platform/process.hpp"

namespace vm::game {

// Payload of "launch:status".
struct LaunchStatus {
  std::string status;  // "starting", "running" or "stopped"
  static constexpr const char* kRecordName = "LaunchStatus";
  static auto fields() { return std::tuple{rec::required("status", &LaunchStatus::status)}; }
};

// Payload of "game:log": one line of one output stream, without its line end.
struct GameLogLine {
  std::string stream;  // "stdout" or "stderr"
  std::string line;
  static constexpr const char* kRecordName = "GameLogLine";
  static auto fields() {
    return std::tuple{rec::required("stream", &GameLogLine::stream), rec::required("line", &GameLogLine::line)};
  }
};

inline constexpr const char* kLaunchStatusEvent = "launch:status";
inline constexpr const char* kGameLogEvent = "game:log";

// A failed send is ignored by every caller; the sink reports nothing back.
void emit_launch_status(AppHandle& app, std::string_view status);
void emit_game_log(AppHandle& app, const GameLogLine& line);

// "running" once more while a game runs, for a launcher page that has just
// loaded (again) and knows nothing of it. Called on the main thread: a game
// that ends meanwhile sends its "stopped" through the main thread after this.
void resend_running_status(AppHandle& app);

// The longest line the page is sent, in bytes of the game's output; a
// longer line goes on as further lines of at most this length.
inline constexpr std::size_t kGameLogLineBytes = 2048;
// The console keeps this many lines: no more of them ever wait for the page.
inline constexpr std::size_t kGameLogPendingLines = build::kGameLogLimit;

// Cuts a byte stream into lines. A line ends at "\n"; the "\n" and one "\r"
// right before it are removed, other "\r" stay. Text after the last "\n" is a
// last line at the end. A line longer than `max_line_bytes` is cut there (not
// inside a character), so a stream without line ends holds no more than one
// such piece. Bytes that are not valid UTF-8 show as U+FFFD.
class GameOutputLines {
 public:
  using Sink = std::function<void(std::string_view line)>;
  explicit GameOutputLines(Sink sink, std::size_t max_line_bytes = kGameLogLineBytes)
      : sink_(std::move(sink)), max_(max_line_bytes < 4 ? 4 : max_line_bytes) {}
  void feed(std::string_view bytes);
  void finish();

 private:
  void deliver_line(std::string_view line);
  void deliver(std::string_view piece);
  Sink sink_;
  std::size_t max_;
  std::string pending_;
};

inline constexpr std::size_t kGameOutputBufferBytes = 8192;

// Body of one output reader: every line of `pipe` goes out at once as
// "game:log" {stream, line}; ends (closing the pipe) at the end of the stream
// or on a read failure.
void forward_game_output(AppHandle& app, std::string stream, std::unique_ptr<platform::InputPipe> pipe);

// A started game as its session knows it.
struct GameSession {
  std::shared_ptr<platform::ChildProcess> process;
  std::uint32_t pid = 0;
  GameId game_id = 0;                 // its GAME_PROCESS entry
  std::uint64_t overlay_session = 0;  // its OVERLAY_SESSION number
  std::string pack_id;
  std::string pack_name;
};

// How a game's end found the shared state: whether it still belonged to this
// game (and was cleared) or a later game had taken it over.
struct EndedGame {
  const GameSession& session;
  bool owned_game_process = false;
  bool owned_overlay_pid = false;
};

// Steps that other modules add to a game's start and end, run at fixed places
// in the order below. An empty step is skipped.
struct GameSessionSteps {
  // Start, right after this game's OVERLAY_SESSION number was taken: spawn the
  // window follower for it (not awaited).
  std::function<void(AppHandle&, const GameSession&)> start_window_follower;
  // Start, right after "running": the game's presence (its own thread).
  std::function<void(AppHandle&, const GameSession&)> after_running;
  // Start, after the presence: the overlay windows (created hidden).
  std::function<void(AppHandle&, const GameSession&)> create_overlay_windows;
  // End, after GAME_PROCESS: clear the running pack id. Called only when the
  // ended game still owned GAME_PROCESS.
  std::function<void(AppHandle&, const GameSession&)> clear_running_pack;
  // End: one heartbeat, awaited; its result is ignored.
  std::function<void(AppHandle&)> send_heartbeat;
  // End, after the overlay state: close the overlay windows (only when the
  // ended game still owned the overlay; a later game's windows stay).
  std::function<void(AppHandle&, const EndedGame&)> close_overlay_windows;
  // End, after the overlay windows: restore the launcher's presence (its own
  // thread) unless a later game has taken over.
  std::function<void(AppHandle&, const EndedGame&)> after_overlay_cleared;
};

// The steps this build knows so far: the running pack (cleared only while it
// still names the ended game's pack), the heartbeat, the overlay (its
// follower and windows) and the presence.
GameSessionSteps default_game_session_steps();

struct GameStartInfo {
  std::string pack_id;
  std::string pack_name;
};

// The hand-over right after the process has started; nothing here fails:
// GAME_PROCESS, OVERLAY_GAME_PID, a new OVERLAY_SESSION number and its
// follower, "running", the presence, the overlay windows, one output reader
// per stream, and the session watcher as a task. Returns the pid.
std::uint32_t start_game_session(AppHandle& app, std::unique_ptr<platform::ChildProcess> child,
                                 GameStartInfo info, const GameSessionSteps& steps);

// The watcher's body (blocking): waits for the end, then in this order clears
// GAME_PROCESS and the running pack (only while they still belong to this
// game), sends the heartbeat, clears OVERLAY_GAME_PID and OVERLAY_VISIBLE and
// ends the overlay session (likewise), runs the closing steps, and emits
// "stopped".
void watch_game_session(AppHandle& app, const GameSession& session, const GameSessionSteps& steps);

}  // namespace vm::game
