/*
 * Connects the page's pack commands to the functions that carry them out. The three queries pass
 * their arguments straight on and return the JSON they get. The download first builds a streamer
 * and a SyncDeps, through which the sync reaches the API, the token store, the clock and the
 * archive installer.
 */
#include "packs/packs_commands.hpp"

#include "core/clock.hpp"
#include "packs/pack_api.hpp"
#include "packs/shard_install.hpp"
#include "service/api_routes.hpp"
#include "service/token_vault.hpp"

namespace vm::packs {

// The result points at the app and the streamer and its callbacks capture the app by reference, so
// both must outlive it.
SyncDeps sync_deps_for(AppHandle& app, transfer::FileStreamer& streamer) {
  SyncDeps deps;
  deps.fetch_manifest = [](AppHandle& a, const std::string& id, const std::vector<std::string>& ids) {
    return fetch_admin_pack_manifest(a, id, ids);
  };
  deps.rewrite_urls = [](AppHandle& a, PackManifest& m) { rewrite_manifest_urls(a, m); };
  deps.key = build_verifying_key();
  deps.download.app = &app;
  deps.download.http = &streamer;
  deps.download.clock = &system_clock();
  deps.download.waiter = &transfer::real_retry_waiter();
  // Loaded at each call instead of copied here, so a token refreshed during a long sync can be
  // picked up.
  deps.download.load_access_token = [&app] { return service::load_access_token(app); };
  deps.download.may_carry_token = [&app](std::string_view url) {
    return service::is_api_origin(service::api_of(app), url);
  };
  deps.asset_shards = [](ShardStageContext& ctx) { install_asset_shards(ctx); };
  return deps;
}

void register_packs_commands(CommandTable& table) {
  table.add({"list_packs", Mode::Task, {}, [](CallContext& ctx, const Args&) { return list_packs(ctx.app); }});
  table.add({"get_pack_manifest", Mode::Task, {{"packId", ArgType::Text}}, [](CallContext& ctx, const Args& args) {
               return get_pack_manifest(ctx.app, args.text("packId"));
             }});
  table.add(
      {"get_admin_optional_mods", Mode::Task, {{"packId", ArgType::Text}}, [](CallContext& ctx, const Args& args) {
         return get_admin_optional_mods(ctx.app, args.text("packId"));
       }});
  table.add({"download_pack",
             Mode::Task,
             {{"packId", ArgType::Text}, {"optionalFileIds", ArgType::OptTextList}},
             [](CallContext& ctx, const Args& args) -> Result<Json> {
               // Declared before deps, which keeps its address, and so destroyed after it; both
               // last until download_pack returns.
               ClientStreamer streamer([&ctx] { return service::api_of(ctx.app).client(); });
               SyncDeps deps = sync_deps_for(ctx.app, streamer);
               // A list left out counts as empty, and for that fetch_admin_pack_manifest takes the
               // plain manifest.
               auto ids = args.opt_list("optionalFileIds").value_or(std::vector<std::string>{});
               Status done = download_pack(ctx.app, deps, args.text("packId"), ids);
               if (!done) return std::move(done).take_error();
               return Json(nullptr);
             }});
}

}  // namespace vm::packs
