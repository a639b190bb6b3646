// What the dashboard shows, as pure rules: the quick-play pack, the week's
// total and bars, and the news text.
import type { TextKey } from "../../i18n";
import type { DashboardData, PackSummary } from "../../lib/types";

export const DASHBOARD_POLL_MS = 30_000;

// Shown while no dashboard has arrived and after a failed call.
export const EMPTY_DASHBOARD: DashboardData = Object.freeze({
  friends_playing: [],
  news: [],
  weekly_stats: { total_minutes: 0, daily_minutes: [0, 0, 0, 0, 0, 0, 0] },
}) as DashboardData;

// The last pack when the list still holds it, else the first one.
export function quickPlayPack(packs: readonly PackSummary[], lastPackId: string | null): PackSummary | null {
  if (lastPackId !== null) {
    const last = packs.find((pack) => pack.id === lastPackId);
    if (last) return last;
  }
  return packs[0] ?? null;
}

type Translate = (key: TextKey, ...args: unknown[]) => string;

// "2 h 0 min" style: minutes always follow hours; without hours they stand alone.
export function weekTotalText(t: Translate, totalMinutes: number): string {
  const hours = Math.floor(totalMinutes / 60);
  const minutes = totalMinutes % 60;
  return hours > 0 ? `${t("dashboard.hours", hours)} ${t("dashboard.minutes", minutes)}` : t("dashboard.minutes", minutes);
}

export const DAY_KEYS: readonly TextKey[] = [
  "dashboard.mon",
  "dashboard.tue",
  "dashboard.wed",
  "dashboard.thu",
  "dashboard.fri",
  "dashboard.sat",
  "dashboard.sun",
];

export interface DayBar {
  // Share of the bar area, 0 for a day without play.
  heightPercent: number;
  // "2h15m", "2h", "45m", or "" for 0 (the same letters in both languages).
  label: string;
  // Monday first; none past the seventh entry.
  dayKey: TextKey | null;
}

export const MIN_BAR_PERCENT = 4;

export function barLabel(minutes: number): string {
  if (minutes >= 60) {
    const rest = minutes % 60;
    return `${Math.floor(minutes / 60)}h${rest > 0 ? `${rest}m` : ""}`;
  }
  return minutes > 0 ? `${minutes}m` : "";
}

export function weekBars(dailyMinutes: readonly number[]): DayBar[] {
  const top = Math.max(1, ...dailyMinutes);
  return dailyMinutes.map((minutes, index) => ({
    heightPercent: minutes > 0 ? Math.max(MIN_BAR_PERCENT, (minutes / top) * 100) : 0,
    label: barLabel(minutes),
    dayKey: DAY_KEYS[index] ?? null,
  }));
}

export const NEWS_EXCERPT_CHARS = 120;

// A script or style element goes with its content (up to its end tag, or to
// the end of the text when it has none, as a browser reads it); then every
// run of "<", anything but ">", and ">" goes; the rest is cut to its first
// 120 characters. The result is drawn as text, never as markup.
const SCRIPT_OR_STYLE = /<(script|style)\b[^>]*>[\s\S]*?(?:<\/\1\s*>|$)/gi;

export function newsExcerpt(content: string): string {
  const text = content.replace(SCRIPT_OR_STYLE, "").replace(/<[^>]+>/g, "");
  return Array.from(text).slice(0, NEWS_EXCERPT_CHARS).join("");
}

// The instant as a local date in the webview's locale; an unreadable one shows nothing.
export function newsDate(createdAt: string): string {
  const date = new Date(createdAt);
  return Number.isNaN(date.getTime()) ? "" : date.toLocaleDateString();
}
