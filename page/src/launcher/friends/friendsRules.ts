// The friends list as the view draws it: groups in the service's order, the
// status line of a row and its slide-in delay.
import type { TextKey } from "../../i18n";
import type { FriendStatus } from "../../lib/types";

export const FRIENDS_POLL_MS = 30_000;
export const ROW_DELAY_S = 0.04;

export interface FriendGroups {
  online: FriendStatus[];
  offline: FriendStatus[];
}

export function groupFriends(friends: readonly FriendStatus[]): FriendGroups {
  return {
    online: friends.filter((friend) => friend.is_online),
    offline: friends.filter((friend) => !friend.is_online),
  };
}

// The key and its argument of a row's status line.
export function friendStatusText(friend: FriendStatus): { key: TextKey; args: unknown[] } {
  if (friend.is_playing && friend.pack_name) return { key: "friends.playing", args: [friend.pack_name] };
  return { key: friend.is_online ? "friends.online" : "friends.offline", args: [] };
}

// Rows count through both groups: the offline ones continue after the online ones.
export function rowDelay(position: number): number {
  return position * ROW_DELAY_S;
}
