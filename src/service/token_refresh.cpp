#include "service/token_refresh.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "service/session_records.hpp"

namespace vm::service {
namespace {

struct Flight {
  std::string refresh_token;
  std::optional<RefreshOutcome> outcome;
};

// The one refresh in flight, and the last finished one whose outcome later
// callers with the same token may take.
struct RefreshFlights {
  std::mutex mu;
  std::condition_variable done;
  std::shared_ptr<Flight> running;
  std::shared_ptr<Flight> settled;
};

RefreshFlights& flights() {
  static RefreshFlights state;
  return state;
}

// Outcomes after which the spent token must not be presented again: the
// service has rotated it. A refusal is not one of them -- the next launch or
// session check asks the service again with whatever is stored then.
bool settles_token(const RefreshOutcome& outcome) {
  return outcome.kind == RefreshOutcome::Kind::Refreshed || outcome.kind == RefreshOutcome::Kind::StoreFailed;
}

// The pair an earlier refresh received but could not store: the spent token
// cannot fetch it again, so it is stored now (the credential store may answer
// again by this time).
RefreshOutcome store_cached_pair(AppHandle& app, RefreshOutcome cached) {
  Status stored = store_tokens(app, cached.tokens);
  if (stored) {
    cached.kind = RefreshOutcome::Kind::Refreshed;
    cached.detail.clear();
  } else {
    cached.detail = stored.error();
  }
  return cached;
}

RefreshOutcome perform_refresh(AppHandle& app, const std::string& refresh_token) {
  RefreshOutcome outcome;
  ApiRequest request;
  request.method = "POST";
  request.path = "/auth/refresh";
  request.json = refresh_token_body(refresh_token);
  RouteAttempt attempt = send_over_routes(api_of(app), request);
  if (!attempt.response) {
    outcome.kind = RefreshOutcome::Kind::Unreachable;
    outcome.route = std::move(attempt);
    return outcome;
  }
  const HttpResponse& response = *attempt.response;
  if (response.status < 200 || response.status > 299) {
    outcome.kind = RefreshOutcome::Kind::Rejected;
    outcome.status = response.status;
    outcome.detail = read_error_detail(response);
    return outcome;
  }
  auto tokens = read_token_response(response);
  if (!tokens) {
    outcome.kind = RefreshOutcome::Kind::Unreadable;
    outcome.detail = tokens.error();
    return outcome;
  }
  outcome.tokens = StoredTokens{tokens->access_token, tokens->refresh_token};
  Status stored = store_tokens(app, outcome.tokens);
  if (!stored) {
    outcome.kind = RefreshOutcome::Kind::StoreFailed;
    outcome.detail = stored.error();
    return outcome;
  }
  outcome.kind = RefreshOutcome::Kind::Refreshed;
  return outcome;
}

}  // namespace

RefreshOutcome refresh_session_tokens(AppHandle& app, const std::string& refresh_token) {
  auto& state = flights();
  std::unique_lock lock(state.mu);
  while (true) {
    if (state.running) {
      auto flight = state.running;
      state.done.wait(lock, [&] { return flight->outcome.has_value(); });
      if (flight->refresh_token == refresh_token) return *flight->outcome;
      continue;  // that refresh spent another token; look again
    }
    break;
  }
  // A finished refresh that spent this token answers for it; one whose pair
  // was not stored gets another try at storing it, as a flight of its own so
  // that concurrent callers share that too.
  std::optional<RefreshOutcome> unstored;
  if (state.settled && state.settled->refresh_token == refresh_token) {
    const RefreshOutcome& settled = *state.settled->outcome;
    if (settled.kind != RefreshOutcome::Kind::StoreFailed) return settled;
    unstored = settled;
  }
  auto flight = std::make_shared<Flight>();
  flight->refresh_token = refresh_token;
  state.running = flight;
  lock.unlock();

  RefreshOutcome outcome;
  try {
    outcome = unstored ? store_cached_pair(app, std::move(*unstored)) : perform_refresh(app, refresh_token);
  } catch (...) {
    // Waiters must never hang on a refresh that ended by an exception.
    lock.lock();
    outcome.route.last_failure = "the refresh was interrupted";
    flight->outcome = outcome;
    state.running.reset();
    state.done.notify_all();
    throw;
  }

  lock.lock();
  flight->outcome = outcome;
  state.running.reset();
  if (settles_token(outcome)) {
    state.settled = flight;
  } else if (state.settled && state.settled->refresh_token == refresh_token) {
    state.settled.reset();
  }
  state.done.notify_all();
  return outcome;
}

}  // namespace vm::service
