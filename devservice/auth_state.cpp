/*
 * Keeps accounts and tokens in memory behind one mutex and decides who is signed in. A login
 * checks the password and, where the account has a secret, a one-time code, then opens a numbered
 * session; a refresh trades its token for a new pair in the same session. Logging out records the
 * session number, which is looked up before a token of either kind is accepted. Expiry times are
 * absolute seconds compared with the injected clock.
 */
#include "devservice/auth_state.hpp"

#include <algorithm>

#include "core/encoding.hpp"
#include "core/random.hpp"
#include "devservice/totp.hpp"

namespace vm::devservice {
namespace {

std::string random_token(std::string_view prefix) {
  auto bytes = random_bytes(24);
  std::string tail = bytes ? hex_lower(*bytes) : std::string("000000");
  return std::string(prefix) + tail;
}

}  // namespace

Json Account::profile_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["uuid"] = uuid;
  j["username"] = username;
  j["email"] = email;
  j["email_verified"] = email_verified;
  j["role"] = role;
  j["is_tester"] = is_tester;
  // Without a skin the key is still sent, as null.
  j["skin_url"] = skin_url ? Json(*skin_url) : Json(nullptr);
  j["created_at"] = "2024-05-01T12:00:00Z";
  return j;
}

Json TokenPair::to_json() const {
  return Json{{"access_token", access_token}, {"refresh_token", refresh_token}, {"token_type", "bearer"}};
}

AuthState::AuthState(std::function<std::int64_t()> clock) : clock_(std::move(clock)) {}

void AuthState::seed_demo_accounts() {
  // The values are matched to the fields by position, so a field added in the middle of Account
  // shifts them.
  add_account(Account{"player", "player-pass", std::nullopt, "u-1001", "6f1c3b6e-2a4d-4c1e-9f3a-1b2c3d4e5f60",
                      "player@vornmarch.test", true, "user", false, std::nullopt});
  add_account(Account{"guardian", "guardian-pass", std::string(kDemoTotpSecret), "u-1002",
                      "0a9b8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d", "guardian@vornmarch.test", true, "user", false,
                      std::string("/media/skins/guardian.png")});
  add_account(Account{"admin", "admin-pass", std::nullopt, "u-1003", "11111111-2222-4333-8444-555555555555",
                      "admin@vornmarch.test", true, "admin", true, std::nullopt});
  add_account(Account{"newcomer", "newcomer-pass", std::nullopt, "u-1004", "99999999-8888-4777-8666-555555555555",
                      "newcomer@vornmarch.test", false, "user", false, std::nullopt});
}

// Usernames stay unique: an account of the same name is replaced. Tokens refer to accounts by
// name, so tokens issued earlier then answer with the new account.
void AuthState::add_account(Account account) {
  std::lock_guard lock(mu_);
  accounts_.erase(std::remove_if(accounts_.begin(), accounts_.end(),
                                 [&](const Account& a) { return a.username == account.username; }),
                  accounts_.end());
  accounts_.push_back(std::move(account));
}

std::optional<Account> AuthState::account(std::string_view username) const {
  std::lock_guard lock(mu_);
  for (const auto& a : accounts_)
    if (a.username == username) return a;
  return std::nullopt;
}

// Affects tokens issued later; those already out keep the expiry stored with them.
void AuthState::set_access_ttl(std::chrono::seconds ttl) {
  std::lock_guard lock(mu_);
  access_ttl_ = ttl.count();
}

void AuthState::set_refresh_ttl(std::chrono::seconds ttl) {
  std::lock_guard lock(mu_);
  refresh_ttl_ = ttl.count();
}

// The caller must hold mu_, which is not recursive, so locking again here would hang. With the
// default lifetimes and a clock at 1000, the access token expires at 1900 and the refresh token at
// 2593000.
TokenPair AuthState::issue_locked(const std::string& username, std::uint64_t session) {
  const std::int64_t now = clock_();
  TokenPair pair{random_token("at_"), random_token("rt_")};
  access_[pair.access_token] = AccessToken{username, now + access_ttl_, session};
  refresh_[pair.refresh_token] = RefreshToken{username, now + refresh_ttl_, session, false};
  return pair;
}

AuthState::Outcome AuthState::login(std::string_view username, std::string_view password,
                                    const std::optional<std::string>& totp_code) {
  std::lock_guard lock(mu_);
  const Account* found = nullptr;
  for (const auto& a : accounts_)
    if (a.username == username) found = &a;
  // An unknown name and a wrong password get the same answer. The login route compares this text.
  if (!found || found->password != password) return Outcome{std::nullopt, 401, "Invalid username or password"};
  if (found->totp_secret) {
    if (!totp_code) return Outcome{std::nullopt, 401, "2FA code required"};
    if (!totp_accepts(*found->totp_secret, *totp_code, clock_())) return Outcome{std::nullopt, 401, "Invalid 2FA code"};
  }
  // Each login gets its own session number, so logging out of one leaves the account's other
  // sessions working.
  return Outcome{issue_locked(found->username, next_session_++), 200, {}};
}

AuthState::Outcome AuthState::refresh(std::string_view refresh_token) {
  std::lock_guard lock(mu_);
  auto it = refresh_.find(refresh_token);
  if (it == refresh_.end()) return Outcome{std::nullopt, 401, "Invalid refresh token"};
  // issue_locked inserts into this same map while token is still in use; that works because
  // std::map keeps references valid on insertion.
  RefreshToken& token = it->second;
  if (std::find(revoked_sessions_.begin(), revoked_sessions_.end(), token.session) != revoked_sessions_.end())
    return Outcome{std::nullopt, 401, "Session revoked"};
  if (token.used) return Outcome{std::nullopt, 401, "Refresh token already used"};
  // The expiry second itself is already too late: a token that expires at 1900 works at 1899 and
  // is refused at 1900.
  if (token.expires <= clock_()) return Outcome{std::nullopt, 401, "Refresh token expired"};
  // The entry is marked, not erased, so a second use is told "already used" and the token can
  // still log its session out.
  token.used = true;
  return Outcome{issue_locked(token.username, token.session), 200, {}};
}

void AuthState::logout(std::string_view refresh_token) {
  std::lock_guard lock(mu_);
  auto it = refresh_.find(refresh_token);
  if (it == refresh_.end()) return;
  revoked_sessions_.push_back(it->second.session);
}

// next_session_ is not reset, so a number in revoked_sessions_ cannot come back as a new session.
void AuthState::forget_sessions() {
  std::lock_guard lock(mu_);
  access_.clear();
  refresh_.clear();
}

// The name is not checked here: tokens for an unknown account are issued, and authenticate refuses
// them with "Invalid token".
TokenPair AuthState::issue(std::string_view username) {
  std::lock_guard lock(mu_);
  return issue_locked(std::string(username), next_session_++);
}

std::optional<Account> AuthState::authenticate(const Request& request, Reply& refusal) const {
  auto token = request.bearer();
  std::lock_guard lock(mu_);
  if (!token) {
    refusal = Reply::detail(401, "Not authenticated");
    return std::nullopt;
  }
  auto it = access_.find(*token);
  if (it == access_.end() ||
      std::find(revoked_sessions_.begin(), revoked_sessions_.end(), it->second.session) != revoked_sessions_.end()) {
    refusal = Reply::detail(401, "Invalid token");
    return std::nullopt;
  }
  if (it->second.expires <= clock_()) {
    refusal = Reply::detail(401, "Token expired");
    return std::nullopt;
  }
  for (const auto& a : accounts_)
    if (a.username == it->second.username) return a;
  refusal = Reply::detail(401, "Invalid token");
  return std::nullopt;
}

}  // namespace vm::devservice
