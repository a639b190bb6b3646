#pragma once
// Accounts and tokens of the fake service. Access tokens expire after
// `access_ttl`, refresh tokens after `refresh_ttl`; a refresh token works
// once (each refresh answers a new pair); logout revokes the session's tokens.
// Time is the service's clock, so a test expires tokens by advancing it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "devservice/dev_service.hpp"

namespace vm::devservice {

struct Account {
  std::string username;
  std::string password;
  std::optional<std::string> totp_secret;  // base32; a code is then required
  std::string id;
  std::string uuid;
  std::string email;
  bool email_verified = true;
  std::string role = "user";
  bool is_tester = false;
  std::optional<std::string> skin_url;

  // The answer of GET /users/me (with one key the launcher does not know).
  Json profile_json() const;
};

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
  Json to_json() const;
};

// The demo accounts (README.md lists them).
inline constexpr const char* kDemoTotpSecret = "JBSWY3DPEHPK3PXP";

class AuthState {
 public:
  explicit AuthState(std::function<std::int64_t()> clock);

  void seed_demo_accounts();
  void add_account(Account account);
  std::optional<Account> account(std::string_view username) const;

  void set_access_ttl(std::chrono::seconds ttl);
  void set_refresh_ttl(std::chrono::seconds ttl);

  // A pair, or the refusal the service answers (status and detail).
  struct Outcome {
    std::optional<TokenPair> tokens;
    int status = 200;
    std::string detail;
  };
  Outcome login(std::string_view username, std::string_view password, const std::optional<std::string>& totp_code);
  Outcome refresh(std::string_view refresh_token);
  // Revokes the session of this refresh token (unknown tokens are ignored).
  void logout(std::string_view refresh_token);

  // Forgets every session, as a service that lost them would: every token
  // issued so far is refused from now on (tests).
  void forget_sessions();

  // Signs an account in without a request (tests).
  TokenPair issue(std::string_view username);

  // The account of a bearer token, or the 401 answer.
  std::optional<Account> authenticate(const Request& request, Reply& refusal) const;

 private:
  struct AccessToken {
    std::string username;
    std::int64_t expires;
    std::uint64_t session;
  };
  struct RefreshToken {
    std::string username;
    std::int64_t expires;
    std::uint64_t session;
    bool used = false;
  };

  TokenPair issue_locked(const std::string& username, std::uint64_t session);

  std::function<std::int64_t()> clock_;
  mutable std::mutex mu_;
  std::vector<Account> accounts_;
  std::map<std::string, AccessToken, std::less<>> access_;
  std::map<std::string, RefreshToken, std::less<>> refresh_;
  std::vector<std::uint64_t> revoked_sessions_;
  std::uint64_t next_session_ = 1;
  std::int64_t access_ttl_ = 15 * 60;
  std::int64_t refresh_ttl_ = 30 * 24 * 3600;
};

}  // namespace vm::devservice
