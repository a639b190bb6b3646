#pragma once
// Records of the player session: the player as kept and answered to the page,
// the service's profile and token answers, and the request bodies.
#include <optional>
#include <string>
#include <tuple>

#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "service/http_client.hpp"

namespace vm::service {

// The player's fields, shared by User and UserResponse (declaration order).
struct UserFields {
  std::string id;
  std::string uuid;
  std::string username;
  std::string email;
  bool email_verified = false;
  std::string role;
  bool is_tester = false;
  std::optional<std::string> skin_url;
  static auto fields() {
    using R = UserFields;
    return std::tuple{rec::required("id", &R::id),
                      rec::required("uuid", &R::uuid),
                      rec::required("username", &R::username),
                      rec::required("email", &R::email),
                      rec::required("email_verified", &R::email_verified),
                      rec::required("role", &R::role),
                      rec::with_default("is_tester", &R::is_tester, false),
                      rec::nullable("skin_url", &R::skin_url)};
  }
  bool operator==(const UserFields&) const = default;
};

// The signed-in player, kept under the settings key "user".
struct User : UserFields {
  static constexpr const char* kRecordName = "User";
  bool operator==(const User&) const = default;
};

// The answer of GET {base}/users/me: the same fields.
struct UserResponse : UserFields {
  static constexpr const char* kRecordName = "UserResponse";
};

// The answer of POST {base}/auth/login and POST {base}/auth/refresh.
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  static constexpr const char* kRecordName = "TokenResponse";
  static auto fields() {
    return std::tuple{rec::required("access_token", &TokenResponse::access_token),
                      rec::required("refresh_token", &TokenResponse::refresh_token)};
  }
};

User user_from_response(const UserResponse& r);

// Compact JSON, keys in declaration order, skin_url null when none.
std::string serialize_user(const User& user);
// The value stored under "user": members in byte order of their keys.
Json write_user_value(const User& user);

// Body of POST {base}/auth/login: "password", "totp_code" (only when a code
// was given), "username", in that order.
Json login_request_body(const std::string& username, const std::string& password,
                        const std::optional<std::string>& totp_code);
// Body of POST {base}/auth/refresh and /auth/logout.
Json refresh_token_body(const std::string& refresh_token);

// The whole body read as the record; a body that cannot be received gives the
// client's text.
Result<UserResponse> read_user_response(const HttpResponse& response);
Result<TokenResponse> read_token_response(const HttpResponse& response);

}  // namespace vm::service
