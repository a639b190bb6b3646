/*
 * Reads the notification list and the unread count through typed records, and posts the mark-read
 * request, whose answer is judged by its status alone.
 */
#include "social/notifications.hpp"

#include "social/service_call.hpp"

namespace vm::social {

Result<Json> get_notifications(AppHandle& app, bool unread_only) {
  return get_record<WrittenList<NotificationItem>>(
      app, unread_only ? "/notifications/?unread_only=true" : "/notifications/", {"notifications"});
}

Result<Json> get_unread_count(AppHandle& app) {
  auto unread = get_record<UnreadCountResponse>(app, "/notifications/unread-count", {"unread count"});
  if (!unread) return std::move(unread).take_error();
  return Json(unread->count);
}

Json mark_read_body(const std::vector<std::string>& ids) {
  Json body = Json::object();
  // No ids means every notification, not none, so a caller with an empty selection must not call:
  // {} gives {"all":true}, {"a"} gives {"ids":["a"]}.
  if (ids.empty()) body["all"] = true;
  else body["ids"] = ids;
  return body;
}

Status mark_notifications_read(AppHandle& app, const std::vector<std::string>& ids) {
  service::ApiRequest request;
  request.method = "POST";
  request.path = "/notifications/mark-read";
  request.json = mark_read_body(ids);
  auto answer = call_service(app, {"mark notifications read", "Network error: ", std::move(request)});
  // This covers a call without an answer; an answer's status is checked separately below.
  if (!answer) return std::move(answer).take_error();
  // A success needs no body (204 included).
  if (!is_success_status(answer->status)) return fail("Failed to mark read ({})", answer->status);
  return {};
}

}  // namespace vm::social
