// Heartbeat, update check, the official download and the yggdrasil metadata.
#include "devservice/launcher_routes.hpp"

#include "core/version.hpp"
#include "devservice/auth_state.hpp"
#include "devservice/dev_service.hpp"

namespace vm::devservice {

void register_launcher_routes(DevService& service) {
  service.route("POST", "/launcher/heartbeat", [&service](const Request& request) {
    Reply refusal;
    // The session is checked before the body, so a request that fails both gets the authentication
    // refusal and not a 422.
    if (!service.auth().authenticate(request, refusal)) return refusal;
    auto body = request.json();
    if (!body || !body->is_object() || !body->contains("launcher_version") || !(*body)["launcher_version"].is_string())
      return Reply::detail(422, "launcher_version is required");
    // The pack_id may be left out, but when present it must be a string; null is refused too.
    if (body->contains("pack_id") && !(*body)["pack_id"].is_string()) return Reply::detail(422, "pack_id must be a string");
    return Reply::json(200, Json{{"ok", true}});
  });

  service.route("GET", "/launcher/check", [&service](const Request& request) {
    auto current = request.query_value("current_version");
    auto os = request.query_value("os");
    auto arch = request.query_value("arch");
    if (!current || !os || !arch) return Reply::detail(422, "current_version, os and arch are required");
    auto current_version = parse_semver(*current);
    if (!current_version) return Reply::detail(422, "current_version is not a version");
    // One copy of the offer serves the whole answer, so version and size belong together even if a
    // test changes the offer meanwhile.
    LauncherOffer offer = service.state<LauncherState>().offer();
    auto offered = parse_semver(offer.version);
    // Only a strictly higher version counts: with 0.5.4 on offer, 0.5.3 gets true, while 0.5.4 and
    // 0.6.0 get false. An offered version that does not parse also gives false and not an error.
    bool newer = offered && compare_semver(*offered, *current_version) > 0;
    Json answer = Json::object();
    answer["update_available"] = newer;
    answer["version"] = offer.version;
    answer["size"] = offer.size;
    // Built on the base of the side the request came in on, unlike pack files, whose addresses use
    // the primary base.
    answer["download_url"] = service.base(request.side) + "/launcher/download?os=" + *os + "&arch=" + *arch;
    return Reply::json(200, answer);
  });

  service.route("GET", "/launcher/download", [&service](const Request& request) {
    auto os = request.query_value("os");
    if (!os) return Reply::detail(422, "os is required");
    // The body is a line of text naming version and os, so a test can tell which download it got.
    return Reply::text(200, "application/octet-stream",
                       "Vornmarch Launcher " + service.state<LauncherState>().offer().version + " for " + *os + "\n");
  });

  service.route("GET", "/yggdrasil", [](const Request&) {
    Json meta = Json::object();
    meta["serverName"] = "Vornmarch Dev Service";
    meta["implementationName"] = "vornmarch-devservice";
    meta["implementationVersion"] = "1";
    Json answer = Json::object();
    answer["meta"] = meta;
    answer["skinDomains"] = Json::array({"127.0.0.1", "localhost"});
    return Reply::json(200, answer);
  });
}

}  // namespace vm::devservice
