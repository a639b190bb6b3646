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

}  // namespace vm::social
