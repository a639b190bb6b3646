#pragma once
// The player session: who is signed in (the settings key "user") and the
// token pair (the token vault), the three page commands that handle it and
// the session check that they and the administrator-only pack requests use.
#include <optional>
#include <string>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "service/session_records.hpp"

namespace vm::service {

inline constexpr const char* kUserKey = "user";

// POST /auth/login, then GET /users/me with the new access token; only then
// are the tokens and the player stored.
Result<User> auth_login(AppHandle& app, const std::string& username, const std::string& password,
                        const std::optional<std::string>& totp_code);

// Tells the service (outcome ignored), then deletes the pair and "user".
Status auth_logout(AppHandle& app);

// The stored player, checked with the service; one refresh of the tokens when
// the profile request is refused. Only a refused refresh token (400, 401,
// 403) ends the session; any other refresh failure keeps it.
Result<User> validate_stored_session(AppHandle& app);

inline Result<User> auth_get_stored_user(AppHandle& app) { return validate_stored_session(app); }

// Whether a player is stored ("user" present), without asking the service or
// the credential store: the launcher's page starts on a splash instead of the
// sign-in form while such a session is being checked. A store that cannot be
// opened holds nobody.
bool has_stored_user(AppHandle& app);

// The detail of a refused login: a string "detail" of a JSON object (even
// blank), else the whole body text.
std::string login_failure_detail(const std::string& body);

}  // namespace vm::service
