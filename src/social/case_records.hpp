/*
 * Maps the JSON of the cases feature to typed members and back. Each record's fields() pairs a
 * JSON key with a member, and that one list serves both reading the service's answer and writing
 * the record out again. CaseOverlayContext is the root: it holds cases, which in turn hold their
 * servers and rewards, next to the recent openings. CaseOpeningRead also stands alone, as the
 * answer to opening a case.
 */
#pragma once
// The service's case records: the cases context (balance, catalogue, recent
// openings) and one opening. Every value is the service's, passed on as
// given: nothing is checked beyond its type, computed or sorted.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/record.hpp"

namespace vm::social {

// The 16-bit port bounds what can be held: 65535 fits and 70000 does not. The 0 is only the value
// before reading, since the key is required.
struct CaseServerRead {
  std::string pack_id;
  std::string name;
  std::string server_address;
  std::uint16_t server_port = 0;
  static constexpr const char* kRecordName = "CaseServerRead";
  static auto fields() {
    return std::tuple{rec::required("pack_id", &CaseServerRead::pack_id),
                      rec::required("name", &CaseServerRead::name),
                      rec::required("server_address", &CaseServerRead::server_address),
                      rec::required("server_port", &CaseServerRead::server_port)};
  }
};

// Nothing here ties amount, tier_id or duration_days to a reward_type, so code using them must
// test each for a value first. An absent amount is not the same as an amount of 0.
struct CaseRewardRead {
  std::string id;
  std::string reward_type;
  std::string title_ru;
  std::string title_uk;
  std::optional<std::string> description_ru;
  std::optional<std::string> description_uk;
  std::string rarity;
  std::optional<std::string> icon;
  // A double, so fractional chances such as 0.5 are kept. The chances of one case may add up to
  // something other than 100, and code that draws or displays them must not rely on the sum.
  double chance_percent = 0;
  std::optional<std::int32_t> amount;
  std::optional<std::string> tier_id;
  std::optional<std::int32_t> duration_days;
  static constexpr const char* kRecordName = "CaseRewardRead";
  static auto fields() {
    // The strings are the key names on the wire and must match the service's answer exactly. A new
    // member needs an entry here too, or it is neither filled from the answer nor written out.
    return std::tuple{rec::required("id", &CaseRewardRead::id),
                      rec::required("reward_type", &CaseRewardRead::reward_type),
                      rec::required("title_ru", &CaseRewardRead::title_ru),
                      rec::required("title_uk", &CaseRewardRead::title_uk),
                      rec::nullable("description_ru", &CaseRewardRead::description_ru),
                      rec::nullable("description_uk", &CaseRewardRead::description_uk),
                      rec::required("rarity", &CaseRewardRead::rarity),
                      rec::nullable("icon", &CaseRewardRead::icon),
                      rec::required("chance_percent", &CaseRewardRead::chance_percent),
                      rec::nullable("amount", &CaseRewardRead::amount),
                      rec::nullable("tier_id", &CaseRewardRead::tier_id),
                      rec::nullable("duration_days", &CaseRewardRead::duration_days)};
  }
};

// Owns its servers and rewards by value, so copying a case copies both lists.
struct CaseRead {
  std::string id;
  std::string slug;
  std::string name_ru;
  std::string name_uk;
  std::optional<std::string> description_ru;
  std::optional<std::string> description_uk;
  std::optional<std::string> image_url;
  std::int32_t price_giros = 0;
  // Carried as a plain number. The list of cases keeps the order in which it arrived, which may
  // differ from this value.
  std::int32_t sort_order = 0;
  std::vector<CaseServerRead> servers;
  std::vector<CaseRewardRead> rewards;
  static constexpr const char* kRecordName = "CaseRead";
  static auto fields() {
    return std::tuple{rec::required("id", &CaseRead::id),
                      rec::required("slug", &CaseRead::slug),
                      rec::required("name_ru", &CaseRead::name_ru),
                      rec::required("name_uk", &CaseRead::name_uk),
                      rec::nullable("description_ru", &CaseRead::description_ru),
                      rec::nullable("description_uk", &CaseRead::description_uk),
                      rec::nullable("image_url", &CaseRead::image_url),
                      rec::required("price_giros", &CaseRead::price_giros),
                      rec::required("sort_order", &CaseRead::sort_order),
                      rec::required("servers", &CaseRead::servers),
                      rec::required("rewards", &CaseRead::rewards)};
  }
};

// The case and reward ids may be null while case_name, reward_title and reward_rarity are
// required, so an opening can be shown from its own texts without looking up the case.
struct CaseOpeningRead {
  std::string id;
  std::optional<std::string> case_id;
  std::optional<std::string> pack_id;
  std::optional<std::string> pack_name;
  std::int32_t price_giros = 0;
  // The three amounts are independent values: a price of 100 with 250 before and 180 after is
  // accepted as it stands. Take balance_after as the new balance instead of subtracting.
  std::int32_t balance_before = 0;
  std::int32_t balance_after = 0;
  std::string case_name;
  std::optional<std::string> reward_id;
  std::string reward_title;
  std::string reward_type;
  std::string reward_rarity;
  // Plain text and not an enum, so a status unknown to the launcher still reads and code that
  // compares it needs a fallback branch.
  std::string grant_status;
  std::string created_at;
  static constexpr const char* kRecordName = "CaseOpeningRead";
  static auto fields() {
    return std::tuple{rec::required("id", &CaseOpeningRead::id),
                      rec::nullable("case_id", &CaseOpeningRead::case_id),
                      rec::nullable("pack_id", &CaseOpeningRead::pack_id),
                      rec::nullable("pack_name", &CaseOpeningRead::pack_name),
                      rec::required("price_giros", &CaseOpeningRead::price_giros),
                      rec::required("balance_before", &CaseOpeningRead::balance_before),
                      rec::required("balance_after", &CaseOpeningRead::balance_after),
                      rec::required("case_name", &CaseOpeningRead::case_name),
                      rec::nullable("reward_id", &CaseOpeningRead::reward_id),
                      rec::required("reward_title", &CaseOpeningRead::reward_title),
                      rec::required("reward_type", &CaseOpeningRead::reward_type),
                      rec::required("reward_rarity", &CaseOpeningRead::reward_rarity),
                      rec::required("grant_status", &CaseOpeningRead::grant_status),
                      rec::required("created_at", &CaseOpeningRead::created_at)};
  }
};

struct CaseOverlayContext {
  // Signed, so a negative balance is read like any other.
  std::int32_t balance = 0;
  // The id and the name of the active pack are separately nullable; having one does not prove the
  // other is there.
  std::optional<std::string> active_pack_id;
  std::optional<std::string> active_pack_name;
  std::vector<CaseRead> cases;
  std::vector<CaseOpeningRead> recent_openings;
  static constexpr const char* kRecordName = "CaseOverlayContext";
  static auto fields() {
    return std::tuple{rec::required("balance", &CaseOverlayContext::balance),
                      rec::nullable("active_pack_id", &CaseOverlayContext::active_pack_id),
                      rec::nullable("active_pack_name", &CaseOverlayContext::active_pack_name),
                      rec::required("cases", &CaseOverlayContext::cases),
                      rec::required("recent_openings", &CaseOverlayContext::recent_openings)};
  }
};

}  // namespace vm::social
