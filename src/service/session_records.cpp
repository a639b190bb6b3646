/*
 * Builds the JSON bodies of the session requests and turns answers into typed records. Both
 * readers share read_body_as, which fetches the body and then parses it.
 */
#include "service/session_records.hpp"

namespace vm::service {

User user_from_response(const UserResponse& r) {
  return User{r};
}

std::string serialize_user(const User& user) { return dump_record(user); }

Json write_user_value(const User& user) { return sorted(write_record(user)); }

Json login_request_body(const std::string& username, const std::string& password,
                        const std::optional<std::string>& totp_code) {
  Json body = Json::object();
  body["password"] = password;
  // Without a code the key is left out; an empty string that is present would still be sent.
  if (totp_code) body["totp_code"] = *totp_code;
  body["username"] = username;
  return body;
}

Json refresh_token_body(const std::string& refresh_token) {
  Json body = Json::object();
  body["refresh_token"] = refresh_token;
  return body;
}

namespace {

// Looks only at the body, not at the status, so callers check for success first. Read and parse
// failures come back through the same error.
template <typename R>
Result<R> read_body_as(const HttpResponse& response) {
  auto body = response.read_body();
  if (!body) return std::move(body).take_error();
  return parse_record<R>(*body);
}

}  // namespace

Result<UserResponse> read_user_response(const HttpResponse& response) { return read_body_as<UserResponse>(response); }
Result<TokenResponse> read_token_response(const HttpResponse& response) {
  return read_body_as<TokenResponse>(response);
}

}  // namespace vm::service
