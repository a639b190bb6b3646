#include "social/notifications.hpp"

#include "social/service_call.hpp"

namespace vm::social {

Result<Json> get_notifications(AppHandle& app, bool unread_only) {
  service::ApiRequest request;
  request.path = unread_only ? "/notifications/?unread_only=true" : "/notifications/";
  auto answer = call_service(app, {"fetch notifications", "Network error: ", std::move(request)});
  if (!answer) return std::move(answer).take_error();
  if (!is_success_status(answer->status)) return fail("Failed to fetch notifications ({})", answer->status);
  auto items = decode_body_list_written<NotificationItem>(*answer);
  if (!items) return fail("Failed to parse notifications: {}", items.error());
  return std::move(items).value();
}

Result<Json> get_unread_count(AppHandle& app) {
  service::ApiRequest request;
  request.path = "/notifications/unread-count";
  auto answer = call_service(app, {"fetch unread count", "Network error: ", std::move(request)});
  if (!answer) return std::move(answer).take_error();
  if (!is_success_status(answer->status)) return fail("Failed to fetch unread count ({})", answer->status);
  auto unread = decode_body<UnreadCountResponse>(*answer);
  if (!unread) return fail("Failed to parse unread count: {}", unread.error());
  return Json(unread->count);
}

Json mark_read_body(const std::vector<std::string>& ids) {
  Json body = Json::object();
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
  if (!answer) return std::move(answer).take_error();
  // A success needs no body (204 included).
  if (!is_success_status(answer->status)) return fail("Failed to mark read ({})", answer->status);
  return {};
}

}  // namespace vm::social
