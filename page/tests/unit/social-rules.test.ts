import { describe, expect, it } from "vitest";

import { tipPlace } from "../../src/components/Tooltip";
import { TEXT_TABLES, type TextKey } from "../../src/i18n/tables";
import { translate } from "../../src/i18n/translate";
import {
  EMPTY_DASHBOARD,
  barLabel,
  newsExcerpt,
  quickPlayPack,
  weekBars,
  weekTotalText,
} from "../../src/launcher/dashboard/dashboardRules";
import { friendStatusText, groupFriends, rowDelay } from "../../src/launcher/friends/friendsRules";
import {
  badgeText,
  formatNotificationTime,
  notificationText,
  popoverPlace,
} from "../../src/launcher/notifications/bellRules";
import { isSessionGone, saysSignedOut } from "../../src/launcher/sessionRules";
import { sessionRetryDelay } from "../../src/launcher/sessionRetry";
import type { FriendStatus, PackSummary } from "../../src/lib/types";

const tUk = (key: TextKey, ...args: unknown[]) => translate(TEXT_TABLES.uk, key, args);
const tRu = (key: TextKey, ...args: unknown[]) => translate(TEXT_TABLES.ru, key, args);

const pack = (id: string) => ({ id, name: id, mc_version: "1.20.1" }) as PackSummary;

describe("dashboard", () => {
  it.each([
    [["a", "b"], "b", "b"],
    [["a", "b"], "gone", "a"],
    [["a", "b"], null, "a"],
    [[], "a", null],
  ] as const)("packs %j with last %j quick-play %j", (ids, last, expected) => {
    expect(quickPlayPack(ids.map(pack), last)?.id ?? null).toBe(expected);
  });

  it.each([
    [tUk, 120, "2 год 0 хв"],
    [tUk, 45, "45 хв"],
    [tUk, 0, "0 хв"],
    [tRu, 135, "2 ч 15 мин"],
    [tRu, 59, "59 мин"],
  ] as const)("week total %#: %i minutes read %j", (t, minutes, text) => {
    expect(weekTotalText(t, minutes)).toBe(text);
  });

  it.each([
    [135, "2h15m"],
    [120, "2h"],
    [60, "1h"],
    [45, "45m"],
    [1, "1m"],
    [0, ""],
  ])("bar label of %i is %j", (minutes, label) => {
    expect(barLabel(minutes)).toBe(label);
  });

  it("scales bars to the busiest day, at least 4 % for any play, none for none", () => {
    expect(weekBars([1, 600, 300, 0, 0, 0, 0]).map((bar) => bar.heightPercent)).toEqual([4, 100, 50, 0, 0, 0, 0]);
    expect(weekBars(EMPTY_DASHBOARD.weekly_stats.daily_minutes).every((bar) => bar.heightPercent === 0 && bar.label === "")).toBe(true);
  });

  it("names the days from Monday and none past the seventh", () => {
    const keys = weekBars([0, 0, 0, 0, 0, 0, 0, 5, 6]).map((bar) => bar.dayKey);
    expect(keys).toEqual([
      "dashboard.mon",
      "dashboard.tue",
      "dashboard.wed",
      "dashboard.thu",
      "dashboard.fri",
      "dashboard.sat",
      "dashboard.sun",
      null,
      null,
    ]);
    expect(weekBars([])).toEqual([]);
  });

  it.each([
    ["<p>Word</p>", "Word"],
    ["a <b>bold</b> move <br/>", "a bold move "],
    ["1 < 2 and 3 > 2", "1  2"],
    ["<>kept", "<>kept"],
    ["x".repeat(300), "x".repeat(120)],
    [`<p>${"y".repeat(130)}</p>`, "y".repeat(120)],
    ["<script>alert(1)</script>", ""],
    ["before<script type=\"text/javascript\">window.alert(1)</script>after", "beforeafter"],
    ["a<SCRIPT>x()</SCRIPT >b<style>p { color: red }</style>c", "abc"],
    ["kept<script>never closed <p>still script</p>", "kept"],
    ["<scripts>kept</scripts> <stylesheet>too", "kept too"],
    ["<p>one</p><script>1</script><p>two</p><script>2</script>", "onetwo"],
  ])("news text of %j is %j", (content, text) => {
    expect(newsExcerpt(content)).toBe(text);
  });
});

const friend = (name: string, online: boolean, playing = false, packName: string | null = null): FriendStatus => ({
  user: { uuid: name, username: name, skin_url: null, cape_url: null, privilege: "", role: "" },
  is_online: online,
  is_playing: playing,
  pack_name: packName,
  pack_id: null,
});

describe("friends", () => {
  it("groups online then offline, each in the service's order", () => {
    const groups = groupFriends([friend("c", false), friend("a", true), friend("d", false), friend("b", true)]);
    expect(groups.online.map((f) => f.user.username)).toEqual(["a", "b"]);
    expect(groups.offline.map((f) => f.user.username)).toEqual(["c", "d"]);
  });

  it.each([
    [friend("a", true, true, "Survival"), "friends.playing", ["Survival"]],
    [friend("a", true, true, ""), "friends.online", []],
    [friend("a", false, true, null), "friends.offline", []],
    [friend("a", true, false, "Survival"), "friends.online", []],
    [friend("a", false), "friends.offline", []],
  ] as const)("status line %#", (f, key, args) => {
    expect(friendStatusText(f)).toEqual({ key, args });
  });

  it("delays the offline rows after the online ones", () => {
    expect([2, 3, 4].map(rowDelay).map((delay) => Number(delay.toFixed(2)))).toEqual([0.08, 0.12, 0.16]);
  });
});

describe("notification bell", () => {
  it.each([
    [0, null],
    [-1, null],
    [1, "1"],
    [99, "99"],
    [100, "99+"],
    [4_000_000_000, "99+"],
  ])("badge of %i is %j", (count, text) => {
    expect(badgeText(count)).toBe(text);
  });

  it.each([
    // [button right, button bottom, window width, window height, left, bottom]
    [56, 500, 900, 600, 64, 100],
    [860, 500, 900, 600, 572, 100],
    [56, 598, 900, 600, 64, 8],
    [200, 300, 300, 600, 8, 300],
  ])("button right %i bottom %i in %i × %i: left %i, bottom %i", (right, bottom, width, height, left, fromBottom) => {
    expect(popoverPlace({ right, bottom }, width, height)).toEqual({ left, bottom: fromBottom });
  });

  it.each([
    [tUk, "friend_request", "Ann", "Ann хоче додати вас у друзі"],
    [tRu, "news_posted", "Patch 2", "Новая новость: Patch 2"],
    [tUk, "system", "Maintenance at 22:00", "Maintenance at 22:00"],
  ] as const)("line %#", (t, type, title, text) => {
    expect(notificationText(t, { type, title })).toBe(text);
  });

  describe("time", () => {
    // Local times, so the day boundary is the machine's own.
    const at = (y: number, m: number, d: number, h: number, min: number) => new Date(y, m - 1, d, h, min);
    const hm = (date: Date) => date.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });

    it.each([
      ["today", at(2026, 3, 2, 9, 5), at(2026, 3, 2, 23, 59), "Сьогодні"],
      ["yesterday before midnight", at(2026, 3, 1, 23, 50), at(2026, 3, 2, 0, 5), "Учора"],
      ["yesterday across a month", at(2026, 2, 28, 12, 0), at(2026, 3, 1, 8, 0), "Учора"],
    ] as const)("%s", (_name, created, now, word) => {
      expect(formatNotificationTime(tUk, created.toISOString(), now)).toBe(`${word}, ${hm(created)}`);
    });

    it("shows the date for older ones and nothing for an unreadable time", () => {
      const created = at(2026, 2, 20, 18, 30);
      expect(formatNotificationTime(tUk, created.toISOString(), at(2026, 3, 2, 10, 0))).toBe(
        `${created.toLocaleDateString()}, ${hm(created)}`,
      );
      expect(formatNotificationTime(tUk, "not a date", at(2026, 3, 2, 10, 0))).toBe("");
    });
  });
});

describe("tooltip place", () => {
  const rect = (left: number, top: number, width: number, height: number) => ({
    left,
    top,
    width,
    height,
    right: left + width,
    bottom: top + height,
  });

  it.each([
    ["below, centred", rect(400, 10, 32, 28), "bottom", { left: 376, top: 44 }],
    ["moved in from the right edge", rect(868, 6, 32, 28), "bottom", { left: 816, top: 40 }],
    ["flipped above at the bottom edge", rect(400, 570, 32, 28), "bottom", { left: 376, top: 540 }],
    ["right of a sidebar entry", rect(8, 100, 40, 40), "right", { left: 54, top: 108 }],
    ["left when the right has no room", rect(850, 100, 40, 40), "right", { left: 764, top: 108 }],
    ["below when above has no room", rect(20, 2, 32, 32), "top", { left: 4, top: 40 }],
  ] as const)("%s", (_name, box, side, place) => {
    expect(tipPlace(box, 80, 24, side, 900, 600)).toEqual(place);
  });
});

describe("session gone", () => {
  it.each([
    ["Session expired. Please log in again.", true],
    ["Failed to refresh token. Please re-login.", true],
    ["Network error: refresh token failed on all API routes: x", false],
    ["Network error: refresh launch session failed (503): Service Unavailable", false],
    ["Network error: refresh launch session failed on all API routes: http://127.0.0.1:47802/api/v1: Empty reply from server", false],
    ["Failed to fetch unread count (401)", false],
    ["Refused JVM option from the pack: -XX:OnError=echo refresh token (it would make Java run a command)", false],
    ["Not logged in", false],
    ["", false],
  ])("%j: %j", (text, gone) => {
    expect(isSessionGone(text)).toBe(gone);
  });

  it.each([
    ["Not logged in", true],
    ["Session expired. Please log in again.", true],
    ["No stored launcher session: No matching entry found in secure storage", true],
    ["Invalid stored user: missing field `uuid`", true],
    ["Invalid stored launcher tokens: expected struct StoredTokens", true],
    ["Stored launcher tokens are empty", true],
    ["No stored launcher session: Cannot autolaunch D-Bus without X11 $DISPLAY", false],
    ["Refresh error: refresh session failed (503): Session expired upstream", false],
    ["Refresh error: refresh session failed (429): Too Many Requests", false],
    ["Refresh error: refresh session failed on all API routes: timed out", false],
    ["Network error: fetch stored user failed on all API routes: refused", false],
    ["Parse refresh error: expected value", false],
    ["Store error: Permission denied", false],
    ["", false],
  ])("the stored-session check's %j says signed out: %j", (text, out) => {
    expect(saysSignedOut(text)).toBe(out);
  });
});

describe("the stored-session check's retries", () => {
  it.each([
    [0, 1000],
    [1, 2000],
    [2, 4000],
    [3, 8000],
    [4, 10_000],
    [20, 10_000],
  ])("after attempt %d fails it is asked again %d ms later", (attempt, delay) => {
    expect(sessionRetryDelay(attempt)).toBe(delay);
  });
});
