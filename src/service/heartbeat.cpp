/*
 * Reports to the service on a timer and holds the id of the running pack for those reports.
 * start_heartbeat schedules the first beat, and each beat sends one heartbeat before scheduling
 * the next, so beats of one chain do not overlap. send_heartbeat loads the stored tokens, posts,
 * and on a 401 refreshes the tokens and posts once more. The pack id is process-wide state behind
 * a mutex, so it can be set on one thread while a heartbeat reads it on another.
 */
#include "service/heartbeat.hpp"

#include <cstdio>
#include <exception>
#include <mutex>

#include "core/runtime.hpp"
#include "core/version.hpp"
#include "service/api_routes.hpp"
#include "service/session_records.hpp"
#include "service/token_refresh.hpp"
#include "service/token_vault.hpp"

namespace vm::service {
namespace {

struct RunningPack {
  std::mutex mu;
  std::optional<std::string> id;
};

// A local static is built on first use, and its initialisation is thread-safe, so callers need no
// set-up step.
RunningPack& running_pack() {
  static RunningPack state;
  return state;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

void set_running_pack_id(std::optional<std::string> pack_id) {
  auto& state = running_pack();
  std::lock_guard lock(state.mu);
  state.id = std::move(pack_id);
}

// Returns a copy made under the lock; a reference would let the caller read the id while a setter
// replaces it.
std::optional<std::string> running_pack_id() {
  auto& state = running_pack();
  std::lock_guard lock(state.mu);
  return state.id;
}

Json heartbeat_request_body(const std::string& launcher_version, const std::optional<std::string>& pack_id) {
  Json body = Json::object();
  body["launcher_version"] = launcher_version;
  // Without a pack the key is left out rather than sent as null.
  if (pack_id) body["pack_id"] = *pack_id;
  return body;
}

// An HTTP error status is still a successful Result here: a 401 or 500 comes back as a number for
// send_heartbeat to judge. Only a missing token or a failed send is an error.
Result<long> post_heartbeat(AppHandle& app, const std::optional<std::string>& access_token) {
  if (!access_token) return fail_text("No access token");
  ApiRequest request;
  request.method = "POST";
  request.path = "/launcher/heartbeat";
  request.bearer = *access_token;
  // The pack as it was when this heartbeat began.
  request.json = heartbeat_request_body(format_app_version(), running_pack_id());
  auto answer = send_with_failover(api_of(app), "heartbeat", request);
  if (!answer) return fail("Heartbeat network error: {}", answer.error());
  return answer->status;
}

Status send_heartbeat(AppHandle& app) {
  auto tokens = load_stored_tokens(app);
  if (!tokens) return fail_text("No launcher session");
  auto status = post_heartbeat(app, tokens->access_token);
  if (!status) return std::move(status).take_error();
  if (is_success(*status)) return {};
  // Only a 401 leads to a refresh; a 403 or 503, say, is reported at once and the tokens are left
  // alone.
  if (*status != 401) return fail("Heartbeat failed with HTTP {}", *status);

  RefreshOutcome refresh = refresh_session_tokens(app, tokens->refresh_token);
  switch (refresh.kind) {
    case RefreshOutcome::Kind::Unreachable:
      return fail("Heartbeat refresh network error: {}", refresh.unreachable_text("heartbeat refresh"));
    case RefreshOutcome::Kind::Rejected:
      // A refused refresh leaves the stored tokens and player untouched here.
      return fail("Heartbeat refresh failed with HTTP {}", refresh.status);
    case RefreshOutcome::Kind::Unreadable:
      return fail("Parse heartbeat refresh response: {}", refresh.detail);
    case RefreshOutcome::Kind::StoreFailed:
      return fail_text(refresh.detail);
    case RefreshOutcome::Kind::Refreshed:
      break;
  }
  // Uses the pair just returned by the refresh, not the one loaded above. A second 401 is reported
  // as a failure, so one call makes at most one refresh. The body is built again, so its pack id
  // may differ from the first attempt's.
  auto again = post_heartbeat(app, refresh.tokens.access_token);
  if (!again) return std::move(again).take_error();
  if (!is_success(*again)) return fail("Heartbeat failed with HTTP {}", *again);
  return {};
}

namespace {

// One beat of the timer chain. The run-time would swallow an exception, and
// with it every later beat: report it and let the chain go on.
void beat(AppHandle& app) {
  try {
    (void)send_heartbeat(app);  // the loop drops a beat's error
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Heartbeat failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Heartbeat failed: unknown exception\n");
  }
}

// Each timer callback owns the app handle and moves it into the next one. `timers` is held by
// reference and must outlive the chain.
void schedule_beat(AppHandle app, Timers& timers, std::chrono::milliseconds delay) {
  timers.call_after(delay, [app = std::move(app), &timers]() mutable {
    beat(app);
    // The next wait starts after this heartbeat has finished.
    schedule_beat(std::move(app), timers, HEARTBEAT_INTERVAL);
  });
}

}  // namespace

void start_heartbeat(AppHandle& app) {
  // Without a run-time there is no timer to use, and no heartbeat is started.
  if (app.runtime) start_heartbeat(app, *app.runtime);
}

void start_heartbeat(AppHandle& app, Timers& timers) { schedule_beat(app, timers, HEARTBEAT_FIRST_DELAY); }

}  // namespace vm::service
