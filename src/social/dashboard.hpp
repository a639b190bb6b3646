#pragma once
// What the dashboard view shows, in one request (`get_dashboard`): the
// friends who are playing, the service's news and the week's play time.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "social/friends.hpp"

namespace vm::social {

struct NewsItem {
  std::string id;
  std::string title;
  std::string content;  // markup included; the page shows it as text
  std::optional<std::string> image_url;
  std::string created_at;
  static constexpr const char* kRecordName = "NewsItem";
  static auto fields() {
    return std::tuple{rec::required("id", &NewsItem::id),
                      rec::required("title", &NewsItem::title),
                      rec::required("content", &NewsItem::content),
                      rec::nullable("image_url", &NewsItem::image_url),
                      rec::required("created_at", &NewsItem::created_at)};
  }
};

struct WeeklyStats {
  std::uint32_t total_minutes = 0;
  std::vector<std::uint32_t> daily_minutes;
  static constexpr const char* kRecordName = "WeeklyStats";
  static auto fields() {
    return std::tuple{rec::required("total_minutes", &WeeklyStats::total_minutes),
                      rec::required("daily_minutes", &WeeklyStats::daily_minutes)};
  }
};

struct DashboardData {
  std::vector<FriendStatus> friends_playing;
  std::vector<NewsItem> news;
  WeeklyStats weekly_stats;
  static constexpr const char* kRecordName = "DashboardData";
  static auto fields() {
    return std::tuple{rec::required("friends_playing", &DashboardData::friends_playing),
                      rec::required("news", &DashboardData::news),
                      rec::required("weekly_stats", &DashboardData::weekly_stats)};
  }
};

// GET "/launcher/dashboard"; the record written again.
Result<Json> get_dashboard(AppHandle& app);

}  // namespace vm::social
