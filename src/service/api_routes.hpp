#pragma once
// The service's web API over two base addresses with failover.
//
// `Api` bundles what a request needs: the bases (primary, then mirror), the
// index of the base that answered last, and the HTTP client. The build's own
// is default_api() (`API_BASES`, `ACTIVE_ROUTE_INDEX`, `HTTP_CLIENT`); tests
// make their own over loopback servers and put it into AppHandle::api.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "service/http_client.hpp"

namespace vm::service {

// Index of the base that gave the last accepted answer. One atomic word,
// read and written without a lock: the last write wins.
class RouteState {
 public:
  std::size_t get() const { return index_.load(std::memory_order_relaxed); }
  void set(std::size_t index) { index_.store(index, std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> index_{0};
};

// `ACTIVE_ROUTE_INDEX`: 0 at start, never stored between runs.
RouteState& active_route_index();

// `API_BASES`: the build's primary and mirror bases, in that order.
const std::vector<std::string>& api_bases();

using ClientBuilder = std::function<Result<std::unique_ptr<HttpClient>>(const ClientOptions&)>;

class Api final : public ServiceApi {
 public:
  // An API over `bases` with its own client, built on first use from `options`
  // (by `builder` when given). `routes` must outlive the Api.
  Api(std::vector<std::string> bases, RouteState& routes, ClientOptions options = {}, ClientBuilder builder = {});

  const std::vector<std::string>& bases() const { return bases_; }
  RouteState& routes() const { return *routes_; }
  // The options this API's clients are made with (the route probe derives its own).
  const ClientOptions& options() const { return options_; }
  // The client; a failed build stays failed: kClientBuildFailed.
  Result<HttpClient*> client();

  friend Api& default_api();

 private:
  struct SharedClient {};
  Api(SharedClient, std::vector<std::string> bases, RouteState& routes);

  std::vector<std::string> bases_;
  RouteState* routes_;
  ClientOptions options_;
  std::function<Result<HttpClient*>()> client_;
};

Api& default_api();
// The API of an application: AppHandle::api, or the build's own.
Api& api_of(AppHandle& app);

// The base at the active index first, then every other base in table order.
std::vector<std::string> list_api_routes(const Api& api);
// Makes `base` the active one; a text that is no base selects the primary.
void remember_api_route(const Api& api, std::string_view base);
// The base at the active index (the primary when the index is out of range).
std::string active_api_base(const Api& api);

// Content-Type present, only tab or visible ASCII, and (ASCII lower-cased)
// containing "application/json" or "+json".
bool is_json_response(const HttpHead& head);
// Gateway-type statuses always; a 2xx other than 204 that is not JSON.
bool is_route_failure(const HttpHead& head);
// The "detail" of a JSON error body, a JSON string's content, or the raw body.
std::string read_error_detail(const HttpResponse& response);

// A request under the bases; the base is put in front once per attempt.
struct ApiRequest {
  std::string method = "GET";
  std::string path;  // under the base, with its query: "/auth/login"
  std::optional<std::string> bearer;
  std::optional<Json> json;  // written compactly as given, "application/json"
  Headers headers;
  std::size_t body_limit = kJsonBodyLimit;
};

// The first acceptable answer, whatever its status, or
// "{label} failed on all API routes: {last failure}".
Result<HttpResponse> send_with_failover(Api& api, std::string_view label, const ApiRequest& request);

// Outcome of the route loop without its final wording, for callers that need
// the last failure under a label of their own (shared token refresh).
struct RouteAttempt {
  std::optional<HttpResponse> response;  // the accepted answer
  std::string last_failure;              // when no answer was accepted
  bool client_failed = false;            // the client could not be built
  // "{label} failed on all API routes: {last}" (or kClientBuildFailed).
  std::string failure_text(std::string_view label) const;
};
RouteAttempt send_over_routes(Api& api, const ApiRequest& request);

// Decodes a 2xx body; the error is the reader's text.
using BodyDecoder = std::function<Status(const std::string& body)>;
Status fetch_over_routes(Api& api, std::string_view label, const ApiRequest& request, const BodyDecoder& decode);

// The answer's body decoded as the record type T (strict record rules).
template <typename T>
Result<T> fetch_json_with_failover(Api& api, std::string_view label, const ApiRequest& request) {
  std::optional<T> out;
  Status st = fetch_over_routes(api, label, request, [&](const std::string& body) -> Status {
    auto parsed = parse_as<T>(body);
    if (!parsed) return std::move(parsed).take_error();
    out = std::move(parsed).value();
    return {};
  });
  if (!st) return std::move(st).take_error();
  return std::move(*out);
}

// Whether `url` lies on the origin (scheme, host, port) of one of the bases:
// only such addresses may carry the bearer token.
bool is_api_origin(const Api& api, std::string_view url);

}  // namespace vm::service
