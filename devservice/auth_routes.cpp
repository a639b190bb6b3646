// Sign-in, profile, refresh and sign-out.
#include <cstdio>

#include "devservice/auth_state.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/totp.hpp"

namespace vm::devservice {
namespace {

// A JSON object body, or the 422 answer.
std::optional<Json> object_body(const Request& request, Reply& refusal) {
  // Text that fails to parse and valid JSON of another kind, such as an array, get the same 422.
  auto body = request.json();
  if (!body || !body->is_object()) {
    refusal = Reply::detail(422, "The request body must be a JSON object");
    return std::nullopt;
  }
  return std::move(body).value();
}

// A missing key and a value of another type both give nullopt: {"username": 5} is answered as if
// the name were absent. An empty string passes.
std::optional<std::string> string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// The handlers keep a reference to the service, so it must outlive them. DevService calls them
// without holding its own lock, which leaves them free to call back into it.
void register_auth_routes(DevService& service) {
  service.route("POST", "/auth/login", [&service](const Request& request) {
    Reply refusal;
    auto body = object_body(request, refusal);
    if (!body) return refusal;
    auto username = string_member(*body, "username");
    auto password = string_member(*body, "password");
    if (!username || !password) return Reply::detail(422, "username and password are required");
    // A code that is not a string counts as absent, so an account with a secret then gets "2FA
    // code required".
    std::optional<std::string> code = string_member(*body, "totp_code");
    auto outcome = service.auth().login(*username, *password, code);
    if (!outcome.tokens) {
      // The text comparison tells a wrong password from a failed second step. It must stay equal
      // to the text in AuthState::login, or codes are printed for wrong passwords too.
      if (service.options().announce_one_time_codes && outcome.detail != "Invalid username or password") {
        if (auto account = service.auth().account(*username); account && account->totp_secret) {
          // Uses the same clock as the check in login, so the printed code still fits after the
          // clock was advanced.
          auto current = totp_code(*account->totp_secret, service.now());
          std::fprintf(stderr, "devservice: the one-time code of %s is %s\n", username->c_str(),
                       current ? current->c_str() : "?");
        }
      }
      return Reply::detail(outcome.status, outcome.detail);
    }
    return Reply::json(200, outcome.tokens->to_json());
  });

  service.route("GET", "/users/me", [&service](const Request& request) {
    Reply refusal;
    auto account = service.auth().authenticate(request, refusal);
    if (!account) return refusal;
    return Reply::json(200, account->profile_json());
  });

  service.route("POST", "/auth/refresh", [&service](const Request& request) {
    Reply refusal;
    auto body = object_body(request, refusal);
    if (!body) return refusal;
    auto token = string_member(*body, "refresh_token");
    if (!token) return Reply::detail(422, "refresh_token is required");
    auto outcome = service.auth().refresh(*token);
    if (!outcome.tokens) return Reply::detail(outcome.status, outcome.detail);
    return Reply::json(200, outcome.tokens->to_json());
  });

  service.route("POST", "/auth/logout", [&service](const Request& request) {
    Reply refusal;
    auto body = object_body(request, refusal);
    if (!body) return refusal;
    auto token = string_member(*body, "refresh_token");
    if (!token) return Reply::detail(422, "refresh_token is required");
    // logout reports nothing back, so an unknown token gets the same 200 as a known one.
    service.auth().logout(*token);
    return Reply::json(200, Json{{"detail", "Logged out"}});
  });
}

}  // namespace vm::devservice
