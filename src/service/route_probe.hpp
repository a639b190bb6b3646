#pragma once
// The stable route probe: before a launch, find a base that answers the
// launcher check and the yggdrasil metadata quickly and correctly. Each base
// gets a short-lived client of its own with tight limits.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "service/api_routes.hpp"

namespace vm::service {

// Longest accepted time from the start of a probe to the answer's head.
inline constexpr std::chrono::milliseconds ROUTE_PROBE_LIMIT{5000};

// The probe client's limits (no launcher version header by default; the
// first probe adds it itself). The extra CA file of `base` is kept.
ClientOptions probe_client_options(const ClientOptions& base);

// One timed GET: success, or "{label} network error: {}", "{label} is too
// slow: {} ms", "{label} HTTP {}", "{label} did not return JSON",
// "{label} JSON parse error: {}", "{label} returned non-object JSON".
Status probe_api_route(HttpClient& client, const std::string& url, std::string_view label,
                       const std::optional<Header>& extra_header, Clock& clock = system_clock());

// The first base (in table order) that passes both probes; it becomes the
// active base. Otherwise "No stable launcher route is available: {}" with
// every base's cause joined by "; ".
Result<std::string> select_stable_route(Api& api, Clock& clock = system_clock(),
                                        const ClientBuilder& builder = {});

}  // namespace vm::service
