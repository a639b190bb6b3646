#pragma once
// The proxy a request goes through, chosen by the client itself (and handed
// to libcurl) so that a failure can say whether the proxy refused or could
// not be reached. The choice follows the standard variables as curl reads
// them: "http_proxy" (lower case only) for http, "https_proxy" or
// "HTTPS_PROXY" for https, else "all_proxy" or "ALL_PROXY"; "no_proxy" or
// "NO_PROXY" lists the hosts reached directly.
#include <optional>
#include <string>
#include <string_view>

namespace vm::transfer {

struct ProxySettings {
  std::string http;   // for http addresses; empty: none
  std::string https;  // for https addresses; empty: none
  // Comma-separated host names, domains (a leading "." optional), IP
  // addresses or IPv4 ranges ("10.0.0.0/8"), or "*" for every host.
  std::string no_proxy;
};

// What the environment of this process says.
ProxySettings proxy_settings_from_environment();

// The proxy for `url`, or nothing when it is reached directly.
std::optional<std::string> proxy_for_url(const ProxySettings& settings, std::string_view url);

// The proxy as a failure text names it: host and port, never its credentials.
std::string proxy_display(std::string_view proxy);

// Transport failures that concern the proxy; both keep these openings, which
// the page maps to its own messages.
inline constexpr const char* kProxyRefused = "proxy refused the request";
inline constexpr const char* kProxyUnreachable = "proxy cannot be reached";

}  // namespace vm::transfer
