#include "social/friends.hpp"

#include "social/service_call.hpp"

namespace vm::social {

Result<Json> get_friends_online(AppHandle& app) {
  service::ApiRequest request;
  request.path = "/friends/online";
  auto answer = call_service(app, {"fetch friends", "Network error: ", std::move(request)});
  if (!answer) return std::move(answer).take_error();
  if (!is_success_status(answer->status)) return fail("Failed to fetch friends ({})", answer->status);
  auto friends = decode_body_list_written<FriendStatus>(*answer);
  if (!friends) return fail("Failed to parse friends: {}", friends.error());
  return std::move(friends).value();
}

}  // namespace vm::social
