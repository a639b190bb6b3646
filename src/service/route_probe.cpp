/*
 * Finds an API base that works well enough to launch with. select_stable_route takes the bases in
 * order, builds a client for each and runs two probes through probe_api_route, the second only if
 * the first passes. The first base to pass both is remembered as the active route and ends the
 * search. A failure adds one cause to the list and moves on to the next base.
 */
#include "service/route_probe.hpp"

#include "core/version.hpp"
#include "service/api_url.hpp"
#include "service/platform_ids.hpp"

namespace vm::service {

// The total timeout of 6 s lies above ROUTE_PROBE_LIMIT (5 s), so an answer whose head arrives
// after 5.5 s is reported as too slow, with its time, instead of as a timeout.
ClientOptions probe_client_options(const ClientOptions& base) {
  ClientOptions o;
  o.connect_timeout = std::chrono::seconds(3);
  o.total_timeout = std::chrono::seconds(6);
  o.read_timeout = std::chrono::seconds(6);
  o.version_header = false;
  o.extra_ca_file = base.extra_ca_file;
  o.proxy = base.proxy;
  return o;
}

// The head is judged as soon as it arrives, then the body is collected under a size limit and
// parsed. The callbacks capture locals by reference, which works because they are used only during
// the stream call below.
Status probe_api_route(HttpClient& client, const std::string& url, std::string_view label,
                       const std::optional<Header>& extra_header, Clock& clock) {
  HttpRequest request;
  request.url = url;
  if (extra_header) request.headers.push_back(*extra_header);

  const auto start = clock.steady_now();
  std::chrono::steady_clock::duration elapsed{};
  std::optional<std::string> early_failure;
  std::string body;
  bool over_limit = false;

  StreamCallbacks callbacks;
  callbacks.on_head = [&](const HttpHead& head) {
    elapsed = clock.steady_now() - start;
    // Exactly 5000 ms still passes. The first check that applies names the failure, so a slow HTTP
    // 500 is reported as slow.
    if (elapsed > ROUTE_PROBE_LIMIT) {
      early_failure = fmt::format("{} is too slow: {} ms", label,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    } else if (head.status < 200 || head.status > 299) {
      early_failure = fmt::format("{} HTTP {}", label, head.status);
    } else if (!is_json_response(head)) {
      early_failure = fmt::format("{} did not return JSON", label);
    }
    return !early_failure;  // the body is read only for an answer that can still pass
  };
  callbacks.on_chunk = [&](std::string_view chunk) {
    // Checked before appending, so `body` never grows past the limit; a body of exactly
    // kJsonBodyLimit bytes is accepted.
    if (body.size() + chunk.size() > kJsonBodyLimit) {
      over_limit = true;
      return false;
    }
    body.append(chunk);
    return true;
  };

  auto outcome = client.stream(request, callbacks);
  if (!outcome) return fail("{} network error: {}", label, outcome.error());
  // The verdict on the head comes before any body error, because stopping at the head leaves no
  // complete body to judge.
  if (early_failure) return fail_text(std::move(*early_failure));
  if (!outcome->body) {
    // The flag tells a stop made by on_chunk from a failure of the transfer itself, whose own
    // error text is used otherwise.
    std::string why = over_limit ? fmt::format("response body exceeds the limit of {} bytes", kJsonBodyLimit)
                                 : outcome->body.error();
    return fail("{} JSON parse error: {}", label, why);
  }
  auto parsed = parse_json_strict(body);
  if (!parsed) return fail("{} JSON parse error: {}", label, parsed.error());
  if (!parsed->is_object()) return fail("{} returned non-object JSON", label);
  return {};
}

Result<std::string> select_stable_route(Api& api, Clock& clock, const ClientBuilder& builder) {
  std::vector<std::string> causes;
  const ClientOptions options = probe_client_options(api.options());
  for (const auto& base : api.bases()) {
    // A caller's builder replaces the default one, which lets the probes run on a client of the
    // caller's choosing.
    auto client = builder ? builder(options) : HttpClient::build(options);
    if (!client) {
      causes.push_back(fmt::format("{}: probe client error: {}", base, client.error()));
      continue;
    }
    const std::string check_url =
        fmt::format("{}/launcher/check?current_version={}&os={}&arch={}", base, percent_encode(format_app_version()),
                    kPlatformOs, kPlatformArch);
    Status check = probe_api_route(**client, check_url, "launcher check",
                                   Header{"X-Launcher-Version", launcher_version_header_value()}, clock);
    if (!check) {
      causes.push_back(fmt::format("{}: {}", base, check.error()));
      continue;
    }
    // Passes no extra header, so the launcher version goes only with the first probe.
    Status metadata = probe_api_route(**client, base + "/yggdrasil", "yggdrasil metadata", std::nullopt, clock);
    if (!metadata) {
      causes.push_back(fmt::format("{}: {}", base, metadata.error()));
      continue;
    }
    // Reached only after both probes pass; a base that fails either one does not become the active
    // route through this function.
    remember_api_route(api, base);
    return base;
  }
  return fail("No stable launcher route is available: {}", fmt::join(causes, "; "));
}

}  // namespace vm::service
