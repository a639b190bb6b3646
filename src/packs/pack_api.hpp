#pragma once
// The conversation with the service about packs: the pack list, one pack's
// manifest (plain, or the administrator's with optional files), and an
// administrator's optional files. Every request goes over the API routes with
// failover; nothing here checks signatures or rewrites addresses.
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "packs/pack_records.hpp"

namespace vm::packs {

// The body of the administrator manifest request: the ids as given (order
// and duplicates kept).
Json admin_manifest_request(const std::vector<std::string>& optional_file_ids);

// GET /packs/{id} with the stored token when there is one; failures read
// "Network error: {}".
Result<PackManifest> fetch_pack_manifest(AppHandle& app, const std::string& pack_id);
// Without ids: fetch_pack_manifest. With ids: the session is checked first,
// then POST /launcher/packs/{id}/admin-manifest with the bearer token.
Result<PackManifest> fetch_admin_pack_manifest(AppHandle& app, const std::string& pack_id,
                                               const std::vector<std::string>& optional_file_ids);

// Page command bodies.
// The pack list; a failure naming "MISSING_LAUNCHER_VERSION" is answered as
// "LAUNCHER_OUTDATED", any other with the failover text unchanged.
Result<Json> list_packs(AppHandle& app);
Result<Json> get_pack_manifest(AppHandle& app, const std::string& pack_id);
Result<Json> get_admin_optional_mods(AppHandle& app, const std::string& pack_id);

// Every download address of the manifest rewritten for the active API route.
void rewrite_manifest_urls(AppHandle& app, PackManifest& manifest);

}  // namespace vm::packs
