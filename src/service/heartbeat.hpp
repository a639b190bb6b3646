#pragma once
// The heartbeat: once a minute for the life of the process, tell the service
// that this launcher runs, its version and the pack being played.
#include <chrono>
#include <optional>
#include <string>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace vm::service {

inline constexpr std::chrono::milliseconds HEARTBEAT_FIRST_DELAY{5'000};
inline constexpr std::chrono::milliseconds HEARTBEAT_INTERVAL{60'000};

// `RUNNING_PACK_ID`: the pack whose game runs; set by the launch, cleared when
// the game ends or the launch fails.
void set_running_pack_id(std::optional<std::string> pack_id);
std::optional<std::string> running_pack_id();

// {"launcher_version": ..., "pack_id": ...}; "pack_id" only while a pack runs.
Json heartbeat_request_body(const std::string& launcher_version, const std::optional<std::string>& pack_id);

// The status of the service's answer, or "No access token" /
// "Heartbeat network error: {}".
Result<long> post_heartbeat(AppHandle& app, const std::optional<std::string>& access_token);

// One heartbeat with the stored tokens; on a first 401 one refresh and one
// more heartbeat. Also called by the launch and the game-session watcher.
Status send_heartbeat(AppHandle& app);

// Set-up job: HEARTBEAT_FIRST_DELAY, then a heartbeat and HEARTBEAT_INTERVAL
// after each one has finished, on `timers` (the run-time's by default, so no
// worker is held while waiting and the run-time's shutdown ends it). Errors
// are dropped; a beat that throws is reported on standard error, and either
// way the next beat is scheduled. Takes a copy of `app`.
void start_heartbeat(AppHandle& app);
void start_heartbeat(AppHandle& app, Timers& timers);

}  // namespace vm::service
