/*
 * Sends one request for a social command with the stored token and words its failures. get_success
 * goes through call_service, which loads the token before sending anything and accepts an answer
 * of any status; the status is judged only in get_success.
 */
#include "social/service_call.hpp"

#include "service/token_vault.hpp"

namespace vm::social {

Result<service::HttpResponse> call_service(AppHandle& app, ServiceCall call) {
  auto token = service::load_access_token(app);
  if (!token) return std::move(token).take_error();
  call.request.bearer = std::move(token).value();
  auto answer = service::send_with_failover(service::api_of(app), call.label, call.request);
  if (!answer) return fail("{}{}", call.network_prefix, answer.error());
  return answer;
}

Result<service::HttpResponse> get_success(AppHandle& app, std::string path, const RecordRead& read) {
  service::ApiRequest request;
  request.path = std::move(path);
  // ServiceCall keeps only a view of the label, so this string has to live until call_service
  // returns.
  const std::string label = fmt::format("fetch {}", read.what);
  auto answer = call_service(app, {label, read.network_prefix, std::move(request)});
  if (!answer) return std::move(answer).take_error();
  if (!is_success_status(answer->status))
    return fail("Failed to fetch {} ({})", read.fetched.empty() ? read.what : read.fetched, answer->status);
  return answer;
}

Error parse_failure(const RecordRead& read, const std::string& reason) {
  return fail("Failed to parse {}: {}", read.what, reason);
}

}  // namespace vm::social
