#pragma once
// The page commands of the pack area: list_packs, get_pack_manifest,
// get_admin_optional_mods and download_pack, all tasks.
#include "core/commands.hpp"
#include "packs/sync.hpp"

namespace vm::packs {

void register_packs_commands(CommandTable& table);

// The sync's production parts for an application: the service's manifest
// request and address rewrite, the build's verifying key, the shared HTTP
// client, the system clock and sleeper, the token vault.
// `streamer` must outlive the sync.
SyncDeps sync_deps_for(AppHandle& app, transfer::FileStreamer& streamer);

}  // namespace vm::packs
