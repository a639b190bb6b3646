#include "social/presence.hpp"

#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/random.hpp"
#include "core/text.hpp"

namespace vm::social {
namespace {

std::uint32_t read_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Header and payload go out as two writes, as the chat client's own libraries
// do, both by the one deadline of the frame.
Status write_frame(platform::IpcConnection& connection, PresenceOpcode op, std::string_view payload,
                   platform::IpcDeadline deadline) {
  if (payload.size() > kPresenceMaxFrameBytes) return fail_text("presence frame too large");
  auto header = presence_frame_header(op, static_cast<std::uint32_t>(payload.size()));
  if (auto written = connection.write_all(header, deadline); !written) return written;
  return connection.write_all(as_bytes(payload), deadline);
}

}  // namespace

Status read_handshake_answer(platform::IpcConnection& connection, platform::IpcDeadline deadline) {
  std::array<std::uint8_t, kPresenceHeaderBytes> header{};
  if (auto read = connection.read_exact(header, deadline); !read) return read;
  const std::uint32_t length = read_le32(header.data() + 4);
  if (length > kPresenceMaxFrameBytes) return fail_text("presence answer too large");
  std::string payload(length, '\0');
  if (auto read = connection.read_exact({reinterpret_cast<std::uint8_t*>(payload.data()), payload.size()}, deadline);
      !read) {
    return read;
  }
  if (!is_valid_utf8(payload)) return fail_text("presence answer is not UTF-8");
  if (auto value = parse_json_strict(payload); !value) return fail("presence answer is not JSON: {}", value.error());
  return {};
}

std::string presence_endpoint_name(int index) { return fmt::format("discord-ipc-{}", index); }

std::array<std::uint8_t, kPresenceHeaderBytes> presence_frame_header(PresenceOpcode op, std::uint32_t length) {
  const auto code = static_cast<std::uint32_t>(op);
  std::array<std::uint8_t, kPresenceHeaderBytes> header{};
  for (int i = 0; i < 4; ++i) {
    header[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(code >> (8 * i));
    header[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  return header;
}

std::string presence_handshake_payload(std::string_view application_id) {
  Json payload;
  payload["client_id"] = std::string(application_id);
  payload["v"] = 1;
  return dump_compact(sorted(payload));
}

std::string presence_activity_payload(const PresenceActivity& activity, std::uint32_t pid, std::string_view nonce) {
  Json timestamps;
  timestamps["start"] = activity.start;
  Json fields;
  fields["details"] = activity.details;
  fields["state"] = activity.state;
  fields["timestamps"] = std::move(timestamps);
  Json args;
  args["activity"] = std::move(fields);
  args["pid"] = pid;
  Json payload;
  payload["args"] = std::move(args);
  payload["cmd"] = "SET_ACTIVITY";
  payload["nonce"] = std::string(nonce);
  return dump_compact(sorted(payload));
}

Presence::Presence(PresenceDeps deps, std::int64_t started_at) : deps_(std::move(deps)), started_at_(started_at) {
  if (!deps_.nonce) deps_.nonce = random_uuid_v4;
}

std::int64_t Presence::now() {
  const std::int64_t seconds = (deps_.clock != nullptr ? *deps_.clock : system_clock()).unix_seconds();
  return seconds < 0 ? 0 : seconds;
}

platform::IpcDeadline Presence::deadline() {
  return (deps_.clock != nullptr ? *deps_.clock : system_clock()).steady_now() + deps_.io_timeout;
}

bool Presence::connected() {
  std::lock_guard lock(mu_);
  return client_ != nullptr;
}

void Presence::connect() {
  std::lock_guard lock(mu_);
  connect_locked();
}

// The first endpoint that opens is the one used, whatever its handshake
// gives: the others are not tried in this attempt. The whole attempt (the
// sweep, the handshake written, the answer read) has one deadline; past it
// the connection is dropped as any failure is.
void Presence::connect_locked() {
  if (client_ || deps_.ipc == nullptr) return;
  const platform::IpcDeadline until = deadline();
  for (int i = 0; i < kPresenceEndpointCount; ++i) {
    auto connection = deps_.ipc->connect(presence_endpoint_name(i), until);
    if (!connection) continue;
    if (write_frame(*connection, PresenceOpcode::handshake, presence_handshake_payload(deps_.application_id), until) &&
        read_handshake_answer(*connection, until)) {
      client_ = std::move(connection);
    }
    return;
  }
}

void Presence::send_locked(const PresenceActivity& activity) {
  if (!client_) return;
  const std::string payload = presence_activity_payload(activity, deps_.pid, deps_.nonce());
  // A frame too large to send is dropped; the connection stays good.
  if (payload.size() > kPresenceMaxFrameBytes) return;
  // The chat client's answers to activity frames are never read. A frame not
  // written by its deadline (a client that drains slowly) drops the client.
  if (!write_frame(*client_, PresenceOpcode::frame, payload, deadline())) client_.reset();
}

void Presence::set_launcher_activity() {
  connect();
  std::lock_guard lock(mu_);
  send_locked(PresenceActivity{kLauncherActivityDetails, kLauncherActivityState, started_at_});
}

void Presence::set_game_activity(std::string pack_name) {
  const std::int64_t start = now();
  connect();
  std::lock_guard lock(mu_);
  send_locked(PresenceActivity{std::move(pack_name), kGameActivityState, start});
}

namespace {

std::mutex presence_slot_mu;
std::shared_ptr<Presence> presence_slot;  // PRESENCE, created once

std::shared_ptr<Presence> current_presence() {
  std::lock_guard lock(presence_slot_mu);
  return presence_slot;
}

}  // namespace

void start_presence(PresenceDeps deps) {
  const std::int64_t seconds = (deps.clock != nullptr ? *deps.clock : system_clock()).unix_seconds();
  std::shared_ptr<Presence> presence;
  {
    std::lock_guard lock(presence_slot_mu);
    if (!presence_slot) presence_slot = std::make_shared<Presence>(std::move(deps), seconds < 0 ? 0 : seconds);
    presence = presence_slot;
  }
  presence->connect();
  presence->set_launcher_activity();
}

void set_game_presence(std::string pack_name) {
  // The game's start is fixed before anything may wait.
  if (auto presence = current_presence()) presence->set_game_activity(std::move(pack_name));
}

void restore_launcher_presence() {
  if (auto presence = current_presence()) presence->set_launcher_activity();
}

void spawn_presence_thread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
    // Best effort: no thread, no presence this time; the next moment tries again.
  }
}

}  // namespace vm::social
