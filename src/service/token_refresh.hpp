#pragma once
// The token refresh, single-flight across the process: concurrent callers
// (heartbeat, session check, launch) wait for one POST {base}/auth/refresh and
// share its outcome, so a rotating refresh token is never spent twice. A caller
// that arrives after a refresh rotated the token, still holding the token that
// refresh spent, gets the same outcome without a second request; when that
// refresh could not store its new pair, the caller stores it (so the pair is
// kept once the credential store works again). Any other finished outcome (a
// refusal, an outage, an unreadable answer) is not remembered: the next caller
// sends its own refresh.
//
// The new pair is stored (store_tokens) before any caller sees the outcome.
// Each caller words the outcome in its own texts and labels.
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "service/api_routes.hpp"
#include "service/token_vault.hpp"

namespace vm::service {

struct RefreshOutcome {
  enum class Kind {
    Refreshed,    // new pair stored
    Rejected,     // the service answered a status outside 2xx
    Unreachable,  // no base gave an answer
    Unreadable,   // a 2xx answer that is not a token pair
    StoreFailed,  // the new pair could not be stored
  };
  Kind kind = Kind::Unreachable;
  StoredTokens tokens;  // Refreshed, StoreFailed: the new pair
  long status = 0;      // Rejected
  // Rejected: the service's detail; Unreadable: the reader's text;
  // StoreFailed: the vault's text.
  std::string detail;
  RouteAttempt route;  // Unreachable: the last failure

  bool ok() const { return kind == Kind::Refreshed; }
  // The service refused the refresh token itself (400, 401 or 403). Only this
  // may end a session; an outage never signs a player out.
  bool refused() const { return kind == Kind::Rejected && (status == 400 || status == 401 || status == 403); }
  // "{label} failed on all API routes: {}" for an unreachable service.
  std::string unreachable_text(std::string_view label) const { return route.failure_text(label); }
};

RefreshOutcome refresh_session_tokens(AppHandle& app, const std::string& refresh_token);

}  // namespace vm::service
