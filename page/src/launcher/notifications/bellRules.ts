// The notification bell's pure rules: the badge, the popover's place, the
// line of a notification and its time.
import type { TextKey } from "../../i18n";
import type { NotificationItem } from "../../lib/types";

export const UNREAD_POLL_MS = 60_000;
export const POPOVER_WIDTH_PX = 320;
export const POPOVER_MAX_HEIGHT_PX = 400;
export const POPOVER_MARGIN_PX = 8;

// No badge at 0; above 99 the badge reads "99+".
export function badgeText(count: number): string | null {
  if (!(count > 0)) return null;
  return count > 99 ? "99+" : String(count);
}

export interface PopoverPlace {
  left: number;
  bottom: number;
}

export interface ButtonRect {
  right: number;
  bottom: number;
}

// Beside the button, kept 8 px inside the window's left, right and bottom edges.
export function popoverPlace(button: ButtonRect, windowWidth: number, windowHeight: number): PopoverPlace {
  return {
    left: Math.max(POPOVER_MARGIN_PX, Math.min(button.right + POPOVER_MARGIN_PX, windowWidth - POPOVER_WIDTH_PX - POPOVER_MARGIN_PX)),
    bottom: Math.max(POPOVER_MARGIN_PX, windowHeight - button.bottom),
  };
}

export type NotificationKind = "friend_request" | "news_posted" | "other";

export function notificationKind(type: string): NotificationKind {
  return type === "friend_request" || type === "news_posted" ? type : "other";
}

type Translate = (key: TextKey, ...args: unknown[]) => string;

export function notificationText(t: Translate, item: Pick<NotificationItem, "type" | "title">): string {
  const kind = notificationKind(item.type);
  if (kind === "friend_request") return t("notifications.friend_request", item.title);
  if (kind === "news_posted") return t("notifications.news_posted", item.title);
  return item.title;
}

// "today, 09:30", "yesterday, 23:50" or the local date with the time, in the
// system's locale; an unreadable time gives the empty text. now is a parameter
// so the day boundary can be tested. Yesterday is the calendar day before
// today, also across a daylight-saving change (when that day is not 24 h long).
export function formatNotificationTime(t: Translate, createdAt: string, now: Date = new Date()): string {
  const date = new Date(createdAt);
  if (Number.isNaN(date.getTime())) return "";
  const hm = date.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
  const day = new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1).getTime();
  if (day === today) return `${t("notifications.today")}, ${hm}`;
  if (day === yesterday) return `${t("notifications.yesterday")}, ${hm}`;
  return `${date.toLocaleDateString()}, ${hm}`;
}
