/*
 * Sends a request to the bases one after another until one gives an acceptable answer, and
 * remembers that base so the next request starts with it. Both loops, send_over_routes and
 * fetch_over_routes, get the client first, then the order from list_api_routes, and build the
 * request anew for each base. The active index lives in a RouteState that several Api objects may
 * share. The last base is judged more leniently: its gateway status or non-JSON answer goes to the
 * caller's handling instead of being skipped.
 */
#include "service/api_routes.hpp"

#include <algorithm>

#include "core/build_config.hpp"
#include "core/text.hpp"

namespace vm::service {
namespace {

// 500 is left out on purpose of the failover: it counts as the service's own answer, so no other
// base is asked.
bool is_gateway_status(long status) {
  switch (status) {
    case 502: case 503: case 504: case 520: case 521: case 522: case 523: case 524:
      return true;
    default:
      return false;
  }
}

HttpRequest to_http_request(const std::string& base, const ApiRequest& request) {
  HttpRequest out;
  out.method = request.method;
  // Joined with no separator, so the path has to bring its leading slash.
  out.url = base + request.path;
  out.headers = request.headers;
  out.bearer = request.bearer;
  out.body_limit = request.body_limit;
  if (request.json) {
    // Built anew for every attempt.
    out.body = dump_compact(*request.json);
    out.content_type = "application/json";
  }
  return out;
}

}  // namespace

RouteState& active_route_index() {
  static RouteState state;
  return state;
}

const std::vector<std::string>& api_bases() {
  static const std::vector<std::string> bases{vm::build::kApiBasePrimary, vm::build::kApiBaseMirror};
  return bases;
}

Api::Api(std::vector<std::string> bases, RouteState& routes, ClientOptions options, ClientBuilder builder)
    : bases_(std::move(bases)), routes_(&routes), options_(std::move(options)) {
  struct Own {
    std::once_flag once;
    Result<std::unique_ptr<HttpClient>> client = fail_text(kClientBuildFailed);
  };
  // A once_flag can be neither copied nor moved, while std::function needs a copyable callable;
  // copies of the lambda share this one state.
  auto own = std::make_shared<Own>();
  if (!builder) builder = &HttpClient::build;
  client_ = [own, builder = std::move(builder), options = options_]() -> Result<HttpClient*> {
    // Concurrent first callers wait here for a single build. The pointer returned below stays
    // owned by `own`, so callers must not delete it.
    std::call_once(own->once, [&] { own->client = builder(options); });
    if (!own->client.ok()) return fail_text(kClientBuildFailed);
    return own->client->get();
  };
}

Api::Api(SharedClient, std::vector<std::string> bases, RouteState& routes)
    : bases_(std::move(bases)), routes_(&routes), options_(shared_client_options()), client_(&shared_http_client) {}

Result<HttpClient*> Api::client() { return client_(); }

Api& default_api() {
  // The arguments are evaluated first, so the RouteState static is complete before `api` and
  // destroyed after it, as the stored pointer needs.
  static Api api(Api::SharedClient{}, api_bases(), active_route_index());
  return api;
}

Api& api_of(AppHandle& app) {
  // Api is the only ServiceApi there is.
  if (auto* api = dynamic_cast<Api*>(app.api)) return *api;
  return default_api();
}

std::vector<std::string> list_api_routes(const Api& api) {
  const auto& bases = api.bases();
  std::vector<std::string> out;
  if (bases.empty()) return out;
  // Read once, since another thread may change it meanwhile. With bases {A, B}, index 1 gives {B,
  // A} and index 5 gives {A, B}.
  std::size_t index = api.routes().get();
  const std::string& active = index < bases.size() ? bases[index] : bases.front();
  out.push_back(active);
  // Compared by text, so a mirror equal to the active base is not tried a second time.
  for (const auto& b : bases)
    if (b != active) out.push_back(b);
  return out;
}

void remember_api_route(const Api& api, std::string_view base) {
  const auto& bases = api.bases();
  auto it = std::find(bases.begin(), bases.end(), base);
  api.routes().set(it == bases.end() ? 0 : static_cast<std::size_t>(it - bases.begin()));
}

std::string active_api_base(const Api& api) {
  const auto& bases = api.bases();
  if (bases.empty()) return {};
  std::size_t index = api.routes().get();
  return index < bases.size() ? bases[index] : bases.front();
}

bool is_json_response(const HttpHead& head) {
  auto type = head.header("Content-Type");
  if (!type) return false;
  std::string lower;
  lower.reserve(type->size());
  for (unsigned char c : *type) {
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
    lower.push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c));
  }
  return lower.find("application/json") != std::string::npos || lower.find("+json") != std::string::npos;
}

bool is_route_failure(const HttpHead& head) {
  if (is_gateway_status(head.status)) return true;
  // A 404 is a real answer and stays with its base; a 204 has no body to judge. A 200 with
  // text/html fails the check below.
  if (head.status < 200 || head.status > 299 || head.status == 204) return false;
  return !is_json_response(head);
}

std::string read_error_detail(const HttpResponse& response) {
  auto read = response.read_body();
  std::string text = read ? std::move(read).value() : std::string();
  auto parsed = parse_json_strict(text);
  if (parsed) {
    const Json& value = *parsed;
    if (value.is_object()) {
      auto it = value.find("detail");
      if (it != value.end()) {
        // A detail that is no string is shown as JSON: {"detail": [1, 2]} gives [1,2]. A blank one
        // falls through to the whole body.
        std::string detail = it->is_string() ? it->get<std::string>() : dump_compact(*it);
        if (!is_blank(detail)) return detail;
      }
    }
    if (value.is_string()) {
      std::string content = value.get<std::string>();
      if (!is_blank(content)) return content;
    }
  }
  return text;
}

std::string RouteAttempt::failure_text(std::string_view label) const {
  if (client_failed) return kClientBuildFailed;
  return fmt::format("{} failed on all API routes: {}", label, last_failure);
}

RouteAttempt send_over_routes(Api& api, const ApiRequest& request) {
  RouteAttempt attempt;
  auto client = api.client();
  if (!client) {
    attempt.client_failed = true;
    return attempt;
  }
  auto routes = list_api_routes(api);
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const std::string& base = routes[i];
    auto answer = (*client)->send(to_http_request(base, request));
    if (!answer) {
      attempt.last_failure = fmt::format("{}: {}", base, answer.error());
      continue;
    }
    // Not checked on the last route: when both bases answer 503, the second 503 becomes the
    // response and its base the active one.
    if (i + 1 < routes.size() && is_route_failure(*answer)) {
      attempt.last_failure = fmt::format("{} returned HTTP {}", base, answer->status);
      continue;
    }
    remember_api_route(api, base);
    attempt.response = std::move(answer).value();
    return attempt;
  }
  // Reached when the last route gave no answer, or with no routes at all, which leaves
  // last_failure empty.
  return attempt;
}

Result<HttpResponse> send_with_failover(Api& api, std::string_view label, const ApiRequest& request) {
  auto attempt = send_over_routes(api, request);
  if (!attempt.response) return fail_text(attempt.failure_text(label));
  return std::move(*attempt.response);
}

// `decode` can run once for each base, so it must cope with being called again after it failed.
Status fetch_over_routes(Api& api, std::string_view label, const ApiRequest& request, const BodyDecoder& decode) {
  auto client = api.client();
  if (!client) return fail_text(kClientBuildFailed);
  auto routes = list_api_routes(api);
  std::string last;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const std::string& base = routes[i];
    const bool is_last = i + 1 == routes.size();
    auto answer = (*client)->send(to_http_request(base, request));
    if (!answer) {
      last = fmt::format("{}: {}", base, answer.error());
      continue;
    }
    if (!is_last && is_route_failure(*answer)) {
      last = fmt::format("{} returned HTTP {}", base, answer->status);
      continue;
    }
    if (answer->status >= 200 && answer->status <= 299) {
      auto body = answer->read_body();
      // Reading and decoding come before the base is accepted, so a body that breaks off on the
      // first base still leads to the second.
      Status decoded = body ? decode(*body) : Status(std::move(body).take_error());
      if (decoded) {
        remember_api_route(api, base);
        return {};
      }
      if (!is_last) {
        last = fmt::format("{}: JSON/body decode error: {}", base, decoded.error());
        continue;
      }
      // On the last base a decode error ends the call and leaves the active index as it was.
      return fail("{} JSON/body decode error: {}", label, decoded.error());
    }
    // An error status such as 401 still proves that the base answers, so it becomes active and the
    // loop ends.
    remember_api_route(api, base);
    return fail("{} failed ({}): {}", label, answer->status, read_error_detail(*answer));
  }
  return fail("{} failed on all API routes: {}", label, last);
}

bool is_api_origin(const Api& api, std::string_view url) {
  auto origin = url_origin(url);
  // Without this return, a url and a base that both lack an origin could compare equal.
  if (!origin) return false;
  for (const auto& base : api.bases())
    if (url_origin(base) == origin) return true;
  return false;
}

}  // namespace vm::service
