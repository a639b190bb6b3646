/*
 * Connects the page's Java commands to the readiness check and the installer, and turns a failed
 * download into the command's error and a finished one into JSON null.
 */
#include "game/java_commands.hpp"

#include "game/java_readiness.hpp"
#include "service/api_routes.hpp"

namespace vm::game {

JavaDownloadDeps java_deps_for(transfer::FileStreamer& streamer) {
  JavaDownloadDeps deps;
  deps.manifest = default_java_manifest_source();
  deps.http = &streamer;
  return deps;
}

void register_java_commands(CommandTable& table) {
  table.add({"check_java", Mode::Task, {{"version", ArgType::U8}},
             [](CallContext& ctx, const Args& args) -> Result<Json> {
               return Json(is_java_runtime_ready(ctx.app, args.u8("version")));
             }});
  table.add({"download_java", Mode::Task, {{"version", ArgType::U8}},
             [](CallContext& ctx, const Args& args) -> Result<Json> {
               // The deps keep only a pointer to this local, so it has to live until download_java
               // returns, by which time no file download is running.
               packs::ClientStreamer streamer([&ctx] { return service::api_of(ctx.app).client(); });
               Status done = download_java(ctx.app, java_deps_for(streamer), args.u8("version"));
               if (!done) return std::move(done).take_error();
               return Json(nullptr);
             }});
}

}  // namespace vm::game
