#include "service/player_session.hpp"

#include "core/settings_store.hpp"
#include "service/api_routes.hpp"
#include "service/token_refresh.hpp"
#include "service/token_vault.hpp"

namespace vm::service {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

ApiRequest post_json(std::string path, Json body) {
  ApiRequest r;
  r.method = "POST";
  r.path = std::move(path);
  r.json = std::move(body);
  return r;
}

ApiRequest get_profile(const std::string& access_token) {
  ApiRequest r;
  r.path = "/users/me";
  r.bearer = access_token;
  return r;
}

}  // namespace

std::string login_failure_detail(const std::string& body) {
  auto parsed = parse_json_strict(body);
  if (parsed && parsed->is_object()) {
    auto it = parsed->find("detail");
    if (it != parsed->end() && it->is_string()) return it->get<std::string>();
  }
  return body;
}

Result<User> auth_login(AppHandle& app, const std::string& username, const std::string& password,
                        const std::optional<std::string>& totp_code) {
  Api& api = api_of(app);
  auto login = send_with_failover(api, "login", post_json("/auth/login", login_request_body(username, password, totp_code)));
  if (!login) return fail("Network error: {}", login.error());
  if (!is_success(login->status)) {
    auto body = login->read_body();
    return fail("Login failed ({}): {}", login->status, login_failure_detail(body ? *body : std::string()));
  }
  auto tokens = read_token_response(*login);
  if (!tokens) return fail("Failed to parse token response: {}", tokens.error());
  // Checked before the access token is first sent (the profile request).
  if (!tokens_sendable(StoredTokens{tokens->access_token, tokens->refresh_token}))
    return fail("Failed to parse token response: {}", kTokenControlCharacter);

  auto profile = send_with_failover(api, "fetch user profile", get_profile(tokens->access_token));
  if (!profile) return fail("Network error: {}", profile.error());
  if (!is_success(profile->status)) return fail_text("Failed to fetch user profile");
  auto user_response = read_user_response(*profile);
  if (!user_response) return fail("Failed to parse user: {}", user_response.error());
  User user = user_from_response(*user_response);

  // Nothing is stored before the profile is known: a failed login leaves an
  // earlier session as it was.
  VM_TRY(save_tokens_to_vault(app, StoredTokens{tokens->access_token, tokens->refresh_token}));
  // The new pair is in the credential store: from here on the settings in
  // memory follow it even when they cannot be saved, so "user" never names
  // another player than the one whose tokens are stored.
  Status legacy = remove_legacy_tokens(app);
  auto store = open_settings_store(app);
  if (!store) return fail("Store error: {}", store.error());
  Status saved =
      (*store)->transact([&](Json& object) { object[kUserKey] = write_user_value(user); }, OnSaveFailure::Keep);
  VM_TRY(std::move(legacy));
  if (!saved) return fail("Store save error: {}", saved.error());
  return user;
}

bool has_stored_user(AppHandle& app) {
  auto store = open_settings_store(app);
  return store && (*store)->get(kUserKey).has_value();
}

Status auth_logout(AppHandle& app) {
  auto store = open_settings_store(app);
  if (!store) return fail("Store error: {}", store.error());
  if (auto tokens = load_stored_tokens(app)) {
    (void)send_with_failover(api_of(app), "logout", post_json("/auth/logout", refresh_token_body(tokens->refresh_token)));
  }
  // The pair goes first: when the credential store cannot delete it, the
  // player stays signed in and is told so.
  VM_TRY(clear_stored_tokens(app));
  // The pair is gone: the player stays signed out in memory even when the
  // settings cannot be saved.
  Status saved = (*store)->transact([](Json& object) { object.erase(kUserKey); }, OnSaveFailure::Keep);
  if (!saved) return fail("Store save error: {}", saved.error());
  return {};
}

Result<User> validate_stored_session(AppHandle& app) {
  auto store = open_settings_store(app);
  if (!store) return fail("Store error: {}", store.error());
  auto stored_value = (*store)->get(kUserKey);
  if (!stored_value) return fail_text("Not logged in");
  auto stored = read_record<User>(*stored_value);
  if (!stored) return fail("Invalid stored user: {}", stored.error());
  auto tokens = load_stored_tokens(app);
  if (!tokens) return std::move(tokens).take_error();

  auto profile = send_with_failover(api_of(app), "fetch stored user", get_profile(tokens->access_token));
  if (!profile) return fail("Network error: {}", profile.error());
  if (is_success(profile->status)) {
    auto fresh = read_user_response(*profile);
    if (!fresh) return std::move(stored).value();
    User user = user_from_response(*fresh);
    (void)(*store)->transact([&](Json& object) { object[kUserKey] = write_user_value(user); });
    return user;
  }

  RefreshOutcome refresh = refresh_session_tokens(app, tokens->refresh_token);
  switch (refresh.kind) {
    case RefreshOutcome::Kind::Refreshed:
      return std::move(stored).value();
    case RefreshOutcome::Kind::Unreachable:
      return fail("Refresh error: {}", refresh.unreachable_text("refresh session"));
    case RefreshOutcome::Kind::Unreadable:
      return fail("Parse refresh error: {}", refresh.detail);
    case RefreshOutcome::Kind::StoreFailed:
      return fail_text(refresh.detail);
    case RefreshOutcome::Kind::Rejected:
      break;
  }
  if (!refresh.refused()) {
    // An outage or a throttled refresh keeps the session.
    return fail("Refresh error: refresh session failed ({}): {}", refresh.status, refresh.detail);
  }
  (*store)->remove(kUserKey);
  (void)clear_stored_tokens(app);
  (void)(*store)->save();
  return fail_text("Session expired. Please log in again.");
}

}  // namespace vm::service
