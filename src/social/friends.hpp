#pragma once
// The player's friends with whether each is online and what each plays
// (`get_friends_online`); the friend records are shared with the dashboard.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace vm::social {

struct FriendUser {
  std::string uuid;
  std::string username;
  std::optional<std::string> skin_url;
  std::optional<std::string> cape_url;
  std::string privilege;
  std::string role;
  static constexpr const char* kRecordName = "FriendUser";
  static auto fields() {
    return std::tuple{rec::required("uuid", &FriendUser::uuid),
                      rec::required("username", &FriendUser::username),
                      rec::nullable("skin_url", &FriendUser::skin_url),
                      rec::nullable("cape_url", &FriendUser::cape_url),
                      rec::required("privilege", &FriendUser::privilege),
                      rec::required("role", &FriendUser::role)};
  }
};

struct FriendStatus {
  FriendUser user;
  bool is_online = false;
  bool is_playing = false;
  std::optional<std::string> pack_name;
  std::optional<std::string> pack_id;
  static constexpr const char* kRecordName = "FriendStatus";
  static auto fields() {
    return std::tuple{rec::required("user", &FriendStatus::user),
                      rec::required("is_online", &FriendStatus::is_online),
                      rec::required("is_playing", &FriendStatus::is_playing),
                      rec::nullable("pack_name", &FriendStatus::pack_name),
                      rec::nullable("pack_id", &FriendStatus::pack_id)};
  }
};

// GET "/friends/online"; the list written again in the service's order.
Result<Json> get_friends_online(AppHandle& app);

}  // namespace vm::social
