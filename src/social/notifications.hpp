#pragma once
// The player's notifications, kept by the service: the list (all or the
// unread ones), the unread count, and marking some or all of them read.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace vm::social {

struct NotificationItem {
  std::string id;
  std::string type;
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> reference_id;
  bool is_read = false;
  std::string created_at;
  static constexpr const char* kRecordName = "NotificationItem";
  static auto fields() {
    return std::tuple{rec::required("id", &NotificationItem::id),
                      rec::required("type", &NotificationItem::type),
                      rec::required("title", &NotificationItem::title),
                      rec::nullable("body", &NotificationItem::body),
                      rec::nullable("reference_id", &NotificationItem::reference_id),
                      rec::required("is_read", &NotificationItem::is_read),
                      rec::required("created_at", &NotificationItem::created_at)};
  }
};

struct UnreadCountResponse {
  std::uint32_t count = 0;
  static constexpr const char* kRecordName = "UnreadCountResponse";
  static auto fields() { return std::tuple{rec::required("count", &UnreadCountResponse::count)}; }
};

// GET "/notifications/" or "/notifications/?unread_only=true".
Result<Json> get_notifications(AppHandle& app, bool unread_only);
// GET "/notifications/unread-count"; the count as a bare number.
Result<Json> get_unread_count(AppHandle& app);
// POST "/notifications/mark-read" with {"all":true} for no ids, else {"ids":[...]}.
Status mark_notifications_read(AppHandle& app, const std::vector<std::string>& ids);

// The mark-read body, exactly as sent.
Json mark_read_body(const std::vector<std::string>& ids);

}  // namespace vm::social
