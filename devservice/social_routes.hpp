#pragma once
// State of the social routes, per account: friends, the case catalogue with
// balance and openings, notifications, news and the week's minutes.
//
// Every account starts with the demo data (seed_demo_social); tests replace
// any part of it with the setters. Values are kept as the JSON the routes
// answer, so a test can leave optional keys out or add undeclared ones.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vm::devservice {

// The case the demo catalogue offers on the demo pack's server.
inline constexpr const char* kDemoCaseId = "case-starter";
inline constexpr const char* kDemoPremiumCaseId = "case-vault";

// One opening as the service keeps it.
struct CaseOpening {
  std::string idempotency_key;
  std::string case_id;
  std::string pack_id;
  Json record;  // the answer of POST /cases/{id}/open
};

class SocialState {
 public:
  // Whole lists as answered (arrays of objects).
  void set_friends(std::string_view username, Json friends);
  void set_notifications(std::string_view username, Json notifications);
  void set_catalogue(Json cases);
  void set_news(Json news);
  void set_balance(std::string_view username, std::int32_t balance);
  void set_daily_minutes(std::string_view username, std::vector<std::uint32_t> minutes);
  void set_active_pack(std::string_view username, std::optional<std::string> id, std::optional<std::string> name);

  Json friends(std::string_view username);
  Json notifications(std::string_view username, bool unread_only);
  std::uint32_t unread_count(std::string_view username);
  // {"all":true} or {"ids":[...]}; unknown ids are ignored.
  void mark_read(std::string_view username, const std::optional<std::vector<std::string>>& ids);
  Json dashboard(std::string_view username);
  Json cases_overlay(std::string_view username);
  std::int32_t balance(std::string_view username);
  // Openings, newest first.
  std::vector<CaseOpening> openings(std::string_view username);

  // The outcome of an opening request: the opening, or a refusal.
  struct OpenOutcome {
    int status = 200;
    std::string detail;
    Json opening;
  };
  OpenOutcome open_case(std::string_view username, const std::string& case_id, const std::string& pack_id,
                        const std::string& idempotency_key, const std::string& created_at);

 private:
  struct Account {
    Json friends;
    Json notifications;
    std::int32_t balance = 0;
    std::vector<std::uint32_t> daily_minutes;
    std::optional<std::string> active_pack_id;
    std::optional<std::string> active_pack_name;
    std::vector<CaseOpening> openings;  // newest first
  };
  Account& account_locked(std::string_view username);
  void seed_locked();

  std::mutex mu_;
  bool seeded_ = false;
  Json catalogue_;
  Json news_;
  std::map<std::string, Account, std::less<>> accounts_;
};

}  // namespace vm::devservice
