/*
 * Reads the service's dashboard answer into a DashboardData record and returns that record written
 * as JSON, or the error.
 */
#include "social/dashboard.hpp"

#include "social/service_call.hpp"

namespace vm::social {

Result<Json> get_dashboard(AppHandle& app) {
  auto dashboard = get_record<DashboardData>(app, "/launcher/dashboard", {"dashboard"});
  if (!dashboard) return std::move(dashboard).take_error();
  return write_record(*dashboard);
}

}  // namespace vm::social
