// Records of the social commands (friends, dashboard, notifications) for the
// page's tests, and the quiet answers a signed-in window gets by default.
import type { DashboardData, FriendStatus, NotificationItem, NewsItem } from "../../src/lib/types.ts";
import type { Answer } from "./harness.ts";

export function friend(
  username: string,
  state: { online?: boolean; playing?: boolean; packName?: string | null; packId?: string | null; skinUrl?: string | null } = {},
): FriendStatus {
  return {
    user: {
      uuid: `uuid-${username.toLowerCase()}`,
      username,
      skin_url: state.skinUrl === undefined ? `/skins/${username.toLowerCase()}.png` : state.skinUrl,
      cape_url: null,
      privilege: "none",
      role: "player",
    },
    is_online: state.online ?? false,
    is_playing: state.playing ?? false,
    pack_name: state.packName ?? null,
    pack_id: state.packId ?? null,
  };
}

export function news(id: string, overrides: Partial<NewsItem> = {}): NewsItem {
  return {
    id,
    title: `News ${id}`,
    content: `<p>Text of news ${id}</p>`,
    image_url: null,
    created_at: "2026-03-01T12:00:00Z",
    ...overrides,
  };
}

export function notification(id: string, overrides: Partial<NotificationItem> = {}): NotificationItem {
  return {
    id,
    type: "friend_request",
    title: `Player${id}`,
    body: null,
    reference_id: null,
    is_read: false,
    created_at: "2026-03-02T07:30:00Z",
    ...overrides,
  };
}

export const EMPTY_DASHBOARD_ANSWER: DashboardData = {
  friends_playing: [],
  news: [],
  weekly_stats: { total_minutes: 0, daily_minutes: [0, 0, 0, 0, 0, 0, 0] },
};

// What the social commands answer in tests that are not about them: nothing
// to show and no unread notifications.
export const QUIET_SOCIAL: Record<string, Answer> = {
  get_dashboard: { value: EMPTY_DASHBOARD_ANSWER },
  get_friends_online: { value: [] },
  get_unread_count: { value: 0 },
  get_notifications: { value: [] },
  mark_notifications_read: { value: null },
};
