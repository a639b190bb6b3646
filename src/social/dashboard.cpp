#include "social/dashboard.hpp"

#include "social/service_call.hpp"

namespace vm::social {

Result<Json> get_dashboard(AppHandle& app) {
  service::ApiRequest request;
  request.path = "/launcher/dashboard";
  auto answer = call_service(app, {"fetch dashboard", "Network error: ", std::move(request)});
  if (!answer) return std::move(answer).take_error();
  if (!is_success_status(answer->status)) return fail("Failed to fetch dashboard ({})", answer->status);
  auto dashboard = decode_body<DashboardData>(*answer);
  if (!dashboard) return fail("Failed to parse dashboard: {}", dashboard.error());
  return write_record(*dashboard);
}

}  // namespace vm::social
