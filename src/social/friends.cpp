/*
 * Reads the online friends as a list of FriendStatus records and returns that result unchanged.
 */
#include "social/friends.hpp"

#include "social/service_call.hpp"

namespace vm::social {

Result<Json> get_friends_online(AppHandle& app) {
  return get_record<WrittenList<FriendStatus>>(app, "/friends/online", {"friends"});
}

}  // namespace vm::social
