/*
 * Binds command names and their typed argument lists to handlers that forward to the social
 * functions. The handlers hold no state: what they need comes from the call's context and its
 * Args. A name read from Args has to match the one declared in the same entry, in spelling and in
 * type, since the two are tied only by that string.
 */
#include "social/social_commands.hpp"

#include "social/cases_commands.hpp"
#include "social/dashboard.hpp"
#include "social/friends.hpp"
#include "social/notifications.hpp"
#include "social/server_ping.hpp"

namespace vm::social {

void register_social_commands(CommandTable& table) {
  // An unreachable server is no command error: the page gets a record with online false.
  table.add({"ping_server", Mode::Task, {{"address", ArgType::Text}, {"port", ArgType::U16}},
             [](CallContext&, const Args& args) -> Result<Json> {
               return write_record(ping_server(args.text("address"), args.u16("port")));
             }});
  table.add({"get_friends_online", Mode::Task, {},
             [](CallContext& ctx, const Args&) { return get_friends_online(ctx.app); }});
  table.add({"get_dashboard", Mode::Task, {}, [](CallContext& ctx, const Args&) { return get_dashboard(ctx.app); }});
  table.add({"get_cases_overlay", Mode::Task, {},
             [](CallContext& ctx, const Args&) { return get_cases_overlay(ctx.app); }});
  table.add({"open_case", Mode::Task,
             {{"caseId", ArgType::Text}, {"packId", ArgType::Text}, {"idempotencyKey", ArgType::Text}},
             [](CallContext& ctx, const Args& args) {
               // The idempotency key is the page's own and goes on unchanged; none is made here.
               return open_case(ctx.app, args.text("caseId"), args.text("packId"), args.text("idempotencyKey"));
             }});
  table.add({"get_notifications", Mode::Task, {{"unreadOnly", ArgType::Bool}},
             [](CallContext& ctx, const Args& args) { return get_notifications(ctx.app, args.boolean("unreadOnly")); }});
  table.add({"get_unread_count", Mode::Task, {},
             [](CallContext& ctx, const Args&) { return get_unread_count(ctx.app); }});
  table.add({"mark_notifications_read", Mode::Task, {{"ids", ArgType::TextList}},
             [](CallContext& ctx, const Args& args) -> Result<Json> {
               Status marked = mark_notifications_read(ctx.app, args.list("ids"));
               if (!marked) return std::move(marked).take_error();
               // Success has no value to return, so the page gets a JSON null.
               return Json(nullptr);
             }});
}

}  // namespace vm::social
