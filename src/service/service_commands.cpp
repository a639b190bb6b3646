/*
 * Connects the page's command names to the service functions. register_service_commands adds one
 * table entry per command, with its mode, its arguments and a lambda that passes the call on.
 * as_json and as_null turn the differing return types into the one Result<Json> that a command
 * gives back.
 */
#include "service/service_commands.hpp"

#include "service/player_session.hpp"
#include "service/updater.hpp"

namespace vm::service {
namespace {

// Passes an error on unchanged and writes a value as a JSON record, so T must be a type that
// write_record accepts.
template <typename T>
Result<Json> as_json(Result<T> result) {
  if (!result) return std::move(result).take_error();
  return write_record(*result);
}

// Success without a value becomes JSON null.
Result<Json> as_null(Status status) {
  if (!status) return std::move(status).take_error();
  return Json(nullptr);
}

}  // namespace

void register_service_commands(CommandTable& table) {
  table.add({"auth_login", Mode::Task,
             {{"username", ArgType::Text}, {"password", ArgType::Text}, {"totpCode", ArgType::OptText}},
             [](CallContext& ctx, const Args& args) {
               // The names read here must match those declared in the argument list above. An
               // absent "totpCode" stays an empty optional down to the login body.
               return as_json(auth_login(ctx.app, args.text("username"), args.text("password"),
                                         args.opt_text("totpCode")));
             }});
  table.add({"auth_logout", Mode::Task, {},
             [](CallContext& ctx, const Args&) { return as_null(auth_logout(ctx.app)); }});
  table.add({"auth_get_stored_user", Mode::Task, {},
             [](CallContext& ctx, const Args&) { return as_json(auth_get_stored_user(ctx.app)); }});
  table.add({"get_launcher_version", Mode::Now, {},
             [](CallContext&, const Args&) -> Result<Json> { return Json(get_launcher_version()); }});
  table.add({"check_for_update", Mode::Task, {},
             [](CallContext& ctx, const Args&) { return as_json(check_for_update(ctx.app)); }});
  table.add({"open_launcher_download", Mode::Now, {},
             [](CallContext& ctx, const Args&) { return as_null(open_launcher_download(ctx.app)); }});
  table.add({"get_launcher_install_state", Mode::Now, {}, [](CallContext& ctx, const Args&) -> Result<Json> {
               return write_record(get_launcher_install_state(ctx.app));
             }});
}

}  // namespace vm::service
