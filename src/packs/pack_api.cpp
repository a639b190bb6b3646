/*
 * Turns each pack call into one API request and its answer into records or page JSON. An id is
 * first checked and encoded into the request path, then a token is attached, and
 * fetch_json_with_failover sends the request and reads the body as the record type asked for. The
 * list and the plain manifest go out with or without a token, while the administrator calls stop
 * when the session check fails. Address rewriting is a separate step on a manifest already
 * fetched.
 */
#include "packs/pack_api.hpp"

#include "service/api_routes.hpp"
#include "service/api_url.hpp"
#include "service/player_session.hpp"
#include "service/token_vault.hpp"

namespace vm::packs {
namespace {

constexpr const char* kOutdatedMarker = "MISSING_LAUNCHER_VERSION";

// A pack id goes into the address as one encoded path segment; "", "." and
// ".." would name another resource and are refused before any request.
Result<std::string> pack_segment(const std::string& pack_id) {
  if (!service::is_usable_path_segment(pack_id)) return fail("Invalid pack id: {}", pack_id);
  return service::percent_encode(pack_id);
}

// The stored token when there is one; any failure just means no header.
std::optional<std::string> optional_token(AppHandle& app) {
  auto token = service::load_access_token(app);
  if (!token) return std::nullopt;
  return std::move(token).value();
}

// The session check (which may refresh), then the token it left.
Result<std::string> required_session_token(AppHandle& app) {
  // Only the outcome of the check is used. Reading the token before it could pick up one that the
  // refresh then replaces.
  auto user = service::validate_stored_session(app);
  if (!user) return std::move(user).take_error();
  return service::load_access_token(app);
}

}  // namespace

// The ids {"a", "a"} give {"optional_file_ids": ["a", "a"]}.
Json admin_manifest_request(const std::vector<std::string>& optional_file_ids) {
  Json body = Json::object();
  body["optional_file_ids"] = optional_file_ids;
  return body;
}

Result<PackManifest> fetch_pack_manifest(AppHandle& app, const std::string& pack_id) {
  auto segment = pack_segment(pack_id);
  if (!segment) return std::move(segment).take_error();
  service::ApiRequest request;
  request.path = "/packs/" + *segment;
  request.bearer = optional_token(app);
  // A manifest has its own body limit; the pack list and the optional files keep the request's
  // default.
  request.body_limit = service::kManifestBodyLimit;
  auto manifest = service::fetch_json_with_failover<PackManifest>(service::api_of(app), "get pack manifest", request);
  // Only a failed request gets this prefix; a refused id has already returned with its own text.
  if (!manifest) return fail("Network error: {}", manifest.error());
  return manifest;
}

Result<PackManifest> fetch_admin_pack_manifest(AppHandle& app, const std::string& pack_id,
                                               const std::vector<std::string>& optional_file_ids) {
  // An empty selection skips the session check, so it also works for a player with no stored
  // token.
  if (optional_file_ids.empty()) return fetch_pack_manifest(app, pack_id);
  auto segment = pack_segment(pack_id);
  if (!segment) return std::move(segment).take_error();
  // The id was checked first, so a bad one is refused before the session check, which may itself
  // refresh the token.
  auto token = required_session_token(app);
  if (!token) return std::move(token).take_error();
  service::ApiRequest request;
  request.method = "POST";
  request.path = "/launcher/packs/" + *segment + "/admin-manifest";
  request.bearer = std::move(token).value();
  request.json = admin_manifest_request(optional_file_ids);
  request.body_limit = service::kManifestBodyLimit;
  auto manifest =
      service::fetch_json_with_failover<PackManifest>(service::api_of(app), "get admin pack manifest", request);
  if (!manifest) return fail("Network error: {}", manifest.error());
  return manifest;
}

Result<Json> list_packs(AppHandle& app) {
  service::ApiRequest request;
  request.path = "/packs/?include_dev=true";
  request.bearer = optional_token(app);
  auto packs = service::fetch_json_with_failover<std::vector<PackSummary>>(service::api_of(app), "list packs", request);
  if (!packs) {
    // Searched for inside the error, since the failover text may hold more than the marker.
    if (packs.error().find(kOutdatedMarker) != std::string::npos) return fail_text("LAUNCHER_OUTDATED");
    return std::move(packs).take_error();
  }
  // Written from the records, not passed through: an entry that came without can_download reaches
  // the page with it set to true.
  return write_pack_summary_list(*packs);
}

Result<Json> get_pack_manifest(AppHandle& app, const std::string& pack_id) {
  auto manifest = fetch_pack_manifest(app, pack_id);
  if (!manifest) return std::move(manifest).take_error();
  return write_pack_manifest(*manifest);
}

Result<Json> get_admin_optional_mods(AppHandle& app, const std::string& pack_id) {
  auto segment = pack_segment(pack_id);
  if (!segment) return std::move(segment).take_error();
  // A failed session check is returned as it is, without the "Network error" prefix.
  auto token = required_session_token(app);
  if (!token) return std::move(token).take_error();
  service::ApiRequest request;
  request.path = "/launcher/packs/" + *segment + "/optional-mods";
  request.bearer = std::move(token).value();
  auto files = service::fetch_json_with_failover<std::vector<PackFile>>(service::api_of(app),
                                                                        "list admin optional mods", request);
  if (!files) return fail("Network error: {}", files.error());
  return write_pack_file_list(*files);
}

void rewrite_manifest_urls(AppHandle& app, PackManifest& manifest) {
  const service::Api& api = service::api_of(app);
  const auto& bases = api.bases();
  // The rewrite needs bases[0] and bases[1]; with fewer than two there is no other route and every
  // address stays as served.
  if (bases.size() < 2) return;
  // One reading of the active route for the whole manifest.
  const std::string active = service::active_api_base(api);
  auto rewrite = [&](std::string& url) { url = service::rewrite_url_for_route(url, active, bases[0], bases[1]); };
  // Files and asset archives carry separate addresses, so both lists are changed, in place.
  for (auto& f : manifest.files) rewrite(f.download_url);
  for (auto& s : manifest.asset_shards) rewrite(s.download_url);
}

}  // namespace vm::packs
