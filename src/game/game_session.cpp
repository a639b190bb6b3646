#include "game/game_session.hpp"

#include <array>
#include <system_error>
#include <thread>

#include "core/runtime.hpp"
#include "core/text.hpp"
#include "overlay/overlay_state.hpp"
#include "overlay/overlay_toggle.hpp"
#include "service/heartbeat.hpp"
#include "social/presence.hpp"

namespace vm::game {
namespace {

// Runs `work` on the run-time's pool when there is one (the pool grows for
// blocking work), otherwise on a thread of its own. Nothing waits for it.
void run_detached(AppHandle& app, std::function<void()> work) {
  if (app.runtime) {
    app.runtime->spawn(std::move(work));
    return;
  }
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the step is skipped, as every step of the hand-over may be.
  }
}

void start_output_reader(AppHandle& app, const char* stream, std::unique_ptr<platform::InputPipe> pipe) {
  // std::function needs a copyable callable: the pipe travels in a shared holder.
  auto holder = std::make_shared<std::unique_ptr<platform::InputPipe>>(std::move(pipe));
  run_detached(app, [&app, stream, holder] { forward_game_output(app, stream, std::move(*holder)); });
}

}  // namespace

void emit_launch_status(AppHandle& app, std::string_view status) {
  app.emit(kLaunchStatusEvent, write_record(LaunchStatus{std::string(status)}));
}

void emit_game_log(AppHandle& app, const GameLogLine& line) { app.emit(kGameLogEvent, write_record(line)); }

void resend_running_status(AppHandle& app) {
  if (game_process_pid()) emit_launch_status(app, "running");
}

namespace {

// Where to cut `text` to at most `max` bytes without splitting a character:
// a sequence that starts within the last three bytes and runs past `max`
// goes whole to the next piece.
std::size_t cut_point(std::string_view text, std::size_t max) {
  for (std::size_t back = 1; back <= 3 && back < max; ++back) {
    const auto byte = static_cast<unsigned char>(text[max - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF5 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 1;
    return length > back ? max - back : max;
  }
  return max;
}

}  // namespace

void GameOutputLines::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    auto end = bytes.find('\n');
    if (end == std::string_view::npos) {
      pending_.append(bytes);
      // One byte more than a piece is kept back: it may be the "\r" of a "\r\n".
      while (pending_.size() > max_ + 1) {
        const std::size_t cut = cut_point(pending_, max_);
        deliver(std::string_view(pending_).substr(0, cut));
        pending_.erase(0, cut);
      }
      return;
    }
    std::string_view piece = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    if (pending_.empty()) {
      if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      deliver_line(piece);
    } else {
      pending_.append(piece);
      if (pending_.back() == '\r') pending_.pop_back();
      deliver_line(pending_);
      pending_.clear();
    }
  }
}

void GameOutputLines::finish() {
  if (!pending_.empty()) deliver_line(pending_);
  pending_.clear();
}

void GameOutputLines::deliver_line(std::string_view line) {
  while (line.size() > max_) {
    const std::size_t cut = cut_point(line, max_);
    deliver(line.substr(0, cut));
    line.remove_prefix(cut);
  }
  deliver(line);
}

void GameOutputLines::deliver(std::string_view piece) {
  if (is_valid_utf8(piece)) {
    sink_(piece);
  } else {
    sink_(to_valid_utf8(piece));
  }
}

void forward_game_output(AppHandle& app, std::string stream, std::unique_ptr<platform::InputPipe> pipe) {
  if (!pipe) return;
  GameOutputLines lines([&](std::string_view line) { emit_game_log(app, GameLogLine{stream, std::string(line)}); });
  std::array<char, kGameOutputBufferBytes> buffer;
  for (;;) {
    auto n = pipe->read(buffer);
    if (!n) return;  // not expected from a pipe; the reader just ends
    if (*n == 0) break;
    lines.feed(std::string_view(buffer.data(), *n));
  }
  lines.finish();
}

GameSessionSteps default_game_session_steps() {
  GameSessionSteps steps;
  steps.clear_running_pack = [](AppHandle&, const GameSession& session) {
    // A later launch may already have published its own pack.
    if (service::running_pack_id() == session.pack_id) service::set_running_pack_id(std::nullopt);
  };
  steps.send_heartbeat = [](AppHandle& app) { (void)service::send_heartbeat(app); };
  steps.start_window_follower = [](AppHandle& app, const GameSession& session) {
    overlay::follow_game_window(app, session.overlay_session);
  };
  steps.create_overlay_windows = [](AppHandle& app, const GameSession&) { overlay::create_game_overlay_windows(app); };
  steps.close_overlay_windows = [](AppHandle& app, const EndedGame& ended) {
    if (ended.owned_overlay_pid) overlay::close_game_overlay_windows(app);
  };
  steps.after_running = [](AppHandle&, const GameSession& session) {
    social::spawn_presence_thread([name = session.pack_name] { social::set_game_presence(name); });
  };
  steps.after_overlay_cleared = [](AppHandle&, const EndedGame& ended) {
    // A later game that still runs keeps its own activity.
    if (ended.owned_game_process) social::spawn_presence_thread(social::restore_launcher_presence);
  };
  return steps;
}

std::uint32_t start_game_session(AppHandle& app, std::unique_ptr<platform::ChildProcess> child,
                                 GameStartInfo info, const GameSessionSteps& steps) {
  auto out = child->take_stdout();
  auto err = child->take_stderr();

  GameSession session;
  session.process = std::shared_ptr<platform::ChildProcess>(std::move(child));
  session.pid = session.process->pid();
  session.pack_id = std::move(info.pack_id);
  session.pack_name = std::move(info.pack_name);

  session.game_id = set_game_process(session.pid, session.process);
  overlay::set_overlay_game_pid(session.pid);
  session.overlay_session = overlay::begin_overlay_session();
  if (steps.start_window_follower) steps.start_window_follower(app, session);

  // The page hears of the running game first: making the overlay windows
  // waits on the webview, and the page would show "launching" meanwhile.
  emit_launch_status(app, "running");
  if (steps.after_running) steps.after_running(app, session);
  if (steps.create_overlay_windows) steps.create_overlay_windows(app, session);

  start_output_reader(app, "stdout", std::move(out));
  start_output_reader(app, "stderr", std::move(err));

  auto watched = std::make_shared<GameSession>(std::move(session));
  std::uint32_t pid = watched->pid;
  run_detached(app, [&app, watched, steps] { watch_game_session(app, *watched, steps); });
  return pid;
}

void watch_game_session(AppHandle& app, const GameSession& session, const GameSessionSteps& steps) {
  (void)session.process->wait();  // the exit code, or a failed wait, changes nothing below

  EndedGame ended{session};
  ended.owned_game_process = clear_game_process_if(session.game_id);
  if (ended.owned_game_process && steps.clear_running_pack) steps.clear_running_pack(app, session);
  if (steps.send_heartbeat) steps.send_heartbeat(app);

  ended.owned_overlay_pid = overlay::clear_overlay_game_pid_if(session.pid);
  if (ended.owned_overlay_pid) overlay::set_overlay_visible(false);
  overlay::end_overlay_session(session.overlay_session);

  if (steps.close_overlay_windows) steps.close_overlay_windows(app, ended);
  if (steps.after_overlay_cleared) steps.after_overlay_cleared(app, ended);
  emit_launch_status(app, "stopped");
}

}  // namespace vm::game
