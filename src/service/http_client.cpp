#include "service/http_client.hpp"

#include "core/build_config.hpp"

namespace vm::service {

ClientOptions shared_client_options() {
  ClientOptions o;
  o.extra_ca_file = vm::build::kCaBundle;
  o.proxy = proxy_settings_from_environment();
  return o;
}

Result<HttpClient*> shared_http_client() {
  // Never destroyed: background tasks (heartbeat, downloads) may still use it
  // while the process exits.
  static HttpClient* const client = [] {
    auto built = HttpClient::build(shared_client_options());
    return built ? std::move(built).value().release() : nullptr;
  }();
  if (!client) return fail_text(kClientBuildFailed);
  return client;
}

}  // namespace vm::service
