// The signed-in views beside the play page: the dashboard (the landing view),
// the friends view and the notification bell; polling only from the view
// shown; the page's own tooltips; an expired session; the launch error and
// the progress bar sharing one slot.
import { describe, expect, it } from "vitest";

import type { DashboardData } from "../src/lib/types.ts";
import { usePageHarness, type Answer, type PageApp } from "./support/harness.ts";
import { PLAYER, keepShot, pack, pauseClock, showView, signedInScripts } from "./support/launcher.ts";
import { friend, news, notification } from "./support/social.ts";
import { TEXT_TABLES } from "./support/texts.ts";

const harness = usePageHarness();
const { uk, ru } = TEXT_TABLES;

const PACKS = [pack("a"), pack("b", { name: "Skyforge Frontier with a very long pack name that does not fit", mc_version: "1.21.1" }), pack("c")];

const DASHBOARD: DashboardData = {
  friends_playing: [
    friend("Mira", { online: true, playing: true, packName: "Pack b" }),
    friend("Oleh", { online: true, playing: true, packName: null }),
  ],
  news: [
    news("n1", { title: "Season four opens", content: `<p>The <b>new</b> season starts on Friday. ${"Long text. ".repeat(20)}</p>`, image_url: "/news/s4.png" }),
    news("n2", { title: "<i>Maintenance</i>", content: "Servers restart at 04:00.", created_at: "2026-02-27T21:30:00Z" }),
  ],
  weekly_stats: { total_minutes: 375, daily_minutes: [135, 0, 45, 120, 1, 74, 0] },
};

const FRIENDS = [
  friend("Zed", { online: false }),
  friend("Mira", { online: true, playing: true, packName: "Pack b" }),
  friend("Ira", { online: false, playing: true, packName: "" }),
  friend("Oleh", { online: true }),
  friend("Taras", { online: false }),
];

async function openViews(extra: Record<string, Answer | Answer[]> = {}, storage: Record<string, string> = {}): Promise<PageApp> {
  const app = await harness.open({
    storage,
    commands: signedInScripts(PACKS, {
      get_dashboard: { value: DASHBOARD },
      get_friends_online: { value: FRIENDS },
      check_java: { hold: true },
      ...extra,
    }),
  });
  await app.page.locator('[data-testid="dashboard"], [data-testid="dashboard-loading"]').first().waitFor({ state: "attached" });
  return app;
}

const callCount = async (app: PageApp, command: string) => (await app.bridge.calls(command)).length;
const texts = (app: PageApp, testId: string) => app.page.getByTestId(testId).allTextContents();

describe("the dashboard", () => {
  it("shows quick play, the friends playing, the week and the news as text", async () => {
    const app = await openViews({}, { last_pack_id: "b" });
    const { page } = app;
    await page.getByTestId("news-card").nth(1).waitFor();

    const quick = page.getByTestId("quick-play");
    expect(await quick.textContent()).toContain(PACKS[1].name);
    expect(await quick.textContent()).toContain("Minecraft 1.21.1");
    expect(await texts(app, "friend-playing")).toEqual([
      `M${"Mira"}${uk["friends.playing"].replace("{0}", "Pack b")}`,
      `O${"Oleh"}${uk["friends.playing"].replace("{0}", "")}`,
    ]);
    expect(await page.getByTestId("week-total").textContent()).toBe(uk["dashboard.total_time"].replace("{0}", "6 год 15 хв"));
    expect(await texts(app, "week-label")).toEqual(["2h15m", "", "45m", "2h", "1m", "1h14m", ""]);
    expect(await page.getByTestId("week-bar").evaluateAll((bars) => bars.map((bar) => bar.getAttribute("data-height")))).toEqual([
      "100",
      "33.33333333333333",
      "88.88888888888889",
      "4",
      "54.81481481481482",
    ]);
    expect(await page.getByTestId("week-day").evaluateAll((days) => days.map((day) => day.lastElementChild?.textContent))).toEqual(
      ["Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Нд"],
    );

    const [first, second] = await texts(app, "news-text");
    expect(first).toBe(`The new season starts on Friday. ${"Long text. ".repeat(20)}`.slice(0, 120));
    expect(second).toBe("Servers restart at 04:00.");
    // A title is drawn as text, never as markup.
    expect(await page.getByTestId("news-card").nth(1).locator("h3").textContent()).toBe("<i>Maintenance</i>");
    expect(await page.getByTestId("news-card").nth(1).locator("i").count()).toBe(0);
    expect(await page.getByTestId("news-card").first().locator("img").getAttribute("src")).toMatch(/\/news\/s4\.png$/);
    expect(await page.getByTestId("news-card").nth(1).locator("img").count()).toBe(0);
    expect(await page.getByTestId("news-card").nth(1).locator("time").textContent()).toBe("27.02.2026");
  });

  // A picture that cannot be loaded leaves an empty picture of its size in
  // place, never the webview's broken-image icon. (The page reports the
  // failed loads it provokes; those, and only those, are expected.)
  it.each([
    ["a picture of the product site", "loaded", "/news/s4.png", null],
    ["an address that answers no picture", "empty", "{origin}/news/not-a-picture.png", null],
    ["a site picture whose load fails", "empty", "/news/gone.png", /Failed to load resource/],
    ["an address the security policy refuses", "empty", "http://127.0.0.1:9/news/gone.png", /img-src/],
  ])("a news card with %s shows it %s", async (_name, shown, url, reported) => {
    const imageUrl = url.replace("{origin}", harness.origin());
    const app = await harness.open({
      commands: signedInScripts(PACKS, {
        get_dashboard: { value: { ...DASHBOARD, news: [news("n1", { title: "Pictured", image_url: imageUrl })] } },
      }),
      beforeLoad: async (page) => {
        await page.route("**/news/gone.png", (route) => route.abort());
      },
    });
    const card = app.page.getByTestId("news-card");
    await card.waitFor();
    const picture = card.getByTestId("news-image");
    if (shown === "loaded") {
      await app.page.waitForFunction(() => (document.querySelector("img[data-testid=news-image]") as HTMLImageElement | null)?.complete, undefined, { polling: 50 });
      expect(await picture.evaluate((el) => (el as HTMLImageElement).naturalWidth)).toBe(48);
    } else {
      await card.locator("[data-testid=news-image][data-failed=true]").waitFor();
      expect(await card.locator("img").count()).toBe(0);
    }
    expect(await picture.evaluate((el) => [el.clientWidth, el.clientHeight])).toEqual([48, 48]);
    expect(await card.locator("h3").textContent()).toBe("Pictured");
    const problems = await app.problems();
    expect(problems.every((problem) => reported !== null && reported.test(problem)), problems.join("\n")).toBe(true);
    await app.clearProblems();
  });

  it("polls every 30 seconds only while shown; a failure shows the empty dashboard until a later answer", async () => {
    const app = await openViews({ get_dashboard: [{ value: DASHBOARD }, { error: "Failed to fetch dashboard (502)" }, { value: DASHBOARD }] });
    const { page, clock } = app;
    await page.getByTestId("news-card").first().waitFor({ state: "attached" });
    await pauseClock(app);
    expect(await callCount(app, "get_dashboard")).toBe(1);

    await clock.runFor(30_000);
    await app.bridge.waitForCall("get_dashboard", 2);
    await page.getByText(uk["dashboard.no_news"]).waitFor({ state: "attached" });
    expect(await page.getByText(uk["dashboard.no_friends_playing"]).count()).toBe(1);
    expect(await page.getByTestId("week-bar").count()).toBe(0);
    expect(await page.getByTestId("week-total").textContent()).toBe(uk["dashboard.total_time"].replace("{0}", "0 хв"));
    // Quick play depends on the packs alone; no spinner after the first answer.
    expect(await page.getByTestId("quick-play").count()).toBe(1);
    expect(await page.getByTestId("dashboard-loading").count()).toBe(0);

    await showView(page, "nav.friends");
    await clock.runFor(90_000);
    expect(await callCount(app, "get_dashboard")).toBe(2);

    await showView(page, "nav.dashboard");
    await app.bridge.waitForCall("get_dashboard", 3);
    await page.getByTestId("news-card").first().waitFor({ state: "attached" });
  });

  it("shows the spinner until the first answer, and no quick play without packs", async () => {
    const app = await openViews({ list_packs: { value: [] }, get_dashboard: { hold: true } });
    await app.page.getByTestId("dashboard-loading").waitFor({ state: "attached" });
    await app.bridge.reject("get_dashboard", "Network error: fetch dashboard failed on all API routes: down");
    await app.page.getByText(uk["dashboard.no_news"]).waitFor({ state: "attached" });
    expect(await app.page.getByTestId("quick-play").count()).toBe(0);
  });

  it.each([
    ["the stored last pack", "c", "c"],
    ["the first pack when the stored one is gone", "gone", "a"],
  ])("quick play with %s selects it on the play page and stores it", async (_name, stored, expected) => {
    const app = await openViews({}, { last_pack_id: stored });
    const { page } = app;
    await page.getByTestId("quick-play").click();
    await page.waitForFunction(
      (label) => document.querySelector("nav button[aria-current='page']")?.getAttribute("aria-label") === label,
      uk["nav.home"],
      { polling: 20 },
    );
    await page.getByTestId("pack-detail").getByText(`Pack ${expected}`).waitFor();
    expect(await page.evaluate(() => localStorage.getItem("last_pack_id"))).toBe(expected);
    // Pressing play there launches the quick-played pack.
    await page.getByTestId("pack-detail").getByRole("button", { name: uk["home.play"] }).click();
    await app.bridge.waitForCall("check_java");
    expect(await page.evaluate(() => localStorage.getItem("last_pack_id"))).toBe(expected);
  });
});

describe("the friends view", () => {
  it("makes no call until shown, then lists online before offline with counts and status lines", async () => {
    const app = await openViews();
    const { page } = app;
    await page.getByTestId("quick-play").waitFor();
    expect(await callCount(app, "get_friends_online")).toBe(0);

    await showView(page, "nav.friends");
    await page.getByTestId("friend-row").nth(4).waitFor();
    expect(await page.getByTestId("friends-online").locator("h2").textContent()).toBe(`${uk["friends.online"]} (2)`);
    expect(await page.getByTestId("friends-offline").locator("h2").textContent()).toBe(`${uk["friends.offline"]} (3)`);
    const rows = page.getByTestId("friend-row");
    expect(await rows.evaluateAll((all) => all.map((row) => row.querySelector(".truncate")?.textContent))).toEqual([
      "Mira",
      "Oleh",
      "Zed",
      "Ira",
      "Taras",
    ]);
    expect(await texts(app, "friend-status")).toEqual([
      uk["friends.playing"].replace("{0}", "Pack b"),
      uk["friends.online"],
      uk["friends.offline"],
      uk["friends.offline"],
      uk["friends.offline"],
    ]);
    expect(await rows.evaluateAll((all) => all.map((row) => row.getAttribute("data-delay")))).toEqual(["0", "0.04", "0.08", "0.12", "0.16"]);
    expect(await rows.evaluateAll((all) => all.map((row) => row.querySelector('[data-testid="friend-playing-mark"]') !== null))).toEqual([
      true,
      false,
      false,
      true,
      false,
    ]);
  });

  it("polls every 30 seconds while shown and keeps the list when a call fails", async () => {
    const app = await openViews({ get_friends_online: [{ value: FRIENDS }, { error: "Failed to fetch friends (500)" }] });
    const { page, clock } = app;
    await showView(page, "nav.friends");
    await page.getByTestId("friend-row").nth(4).waitFor({ state: "attached" });
    await pauseClock(app);
    await clock.runFor(30_000);
    await app.bridge.waitForCall("get_friends_online", 2);
    await clock.runFor(100);
    expect(await page.getByTestId("friend-row").count()).toBe(5);

    await showView(page, "nav.home");
    const before = await callCount(app, "get_friends_online");
    await clock.runFor(60_000);
    expect(await callCount(app, "get_friends_online")).toBe(before);
  });

  it("shows the empty text after a first failure", async () => {
    const app = await openViews({ get_friends_online: { error: "Network error: down" } });
    await showView(app.page, "nav.friends");
    await app.page.getByTestId("friends-empty").getByText(uk["friends.empty"]).waitFor();
  });
});

describe("the notification bell", () => {
  const ITEMS = [
    notification("1", { title: "Mira" }),
    notification("2", { type: "news_posted", title: "Season four", created_at: "2026-03-01T20:15:00Z" }),
    notification("3", { type: "system", title: "Maintenance", is_read: true, created_at: "2026-02-20T10:00:00Z" }),
    notification("4", { created_at: "yesterday-ish" }),
  ];

  it("polls the unread count every minute whatever is shown, with 99+ above 99", async () => {
    const app = await openViews({ get_unread_count: [{ value: 5 }, { error: "Failed to fetch unread count (500)" }, { value: 100 }] });
    const { page, clock } = app;
    await page.getByTestId("bell-badge").filter({ hasText: "5" }).waitFor({ state: "attached" });
    await pauseClock(app);
    await showView(page, "nav.friends");
    await clock.runFor(60_000);
    await app.bridge.waitForCall("get_unread_count", 2);
    expect(await page.getByTestId("bell-badge").textContent()).toBe("5");
    await clock.runFor(60_000);
    await app.bridge.waitForCall("get_unread_count", 3);
    await page.getByTestId("bell-badge").filter({ hasText: "99+" }).waitFor({ state: "attached" });
  });

  it("lists every notification on opening, marks all read without a refetch and closes on an outside press", async () => {
    const app = await openViews({ get_unread_count: { value: 3 }, get_notifications: [{ value: ITEMS }, { error: "Network error: down" }] });
    const { page, bridge } = app;
    await page.getByTestId("bell-badge").filter({ hasText: "3" }).waitFor();
    await page.getByTestId("bell").click();
    const popover = page.getByTestId("notifications");
    await popover.getByTestId("notification").nth(3).waitFor();
    expect((await bridge.calls("get_notifications")).map((call) => call.args)).toEqual([{ unreadOnly: false }]);
    expect(await popover.evaluate((el) => [(el as HTMLElement).offsetWidth, getComputedStyle(el).maxHeight])).toEqual([320, "400px"]);

    const rows = popover.getByTestId("notification");
    expect(await rows.evaluateAll((all) => all.map((row) => row.querySelector("span > span")?.textContent))).toEqual([
      uk["notifications.friend_request"].replace("{0}", "Mira"),
      uk["notifications.news_posted"].replace("{0}", "Season four"),
      "Maintenance",
      uk["notifications.friend_request"].replace("{0}", "Player4"),
    ]);
    expect(await texts(app, "notification-time")).toEqual([
      `${uk["notifications.today"]}, 09:30`,
      `${uk["notifications.yesterday"]}, 22:15`,
      "20.02.2026, 12:00",
      "",
    ]);
    expect(await popover.getByTestId("unread-dot").count()).toBe(3);

    await popover.getByRole("button", { name: uk["notifications.mark_all_read"] }).click();
    await page.getByTestId("bell-badge").waitFor({ state: "detached" });
    expect((await bridge.calls("mark_notifications_read")).map((call) => call.args)).toEqual([{ ids: [] }]);
    expect(await rows.evaluateAll((all) => all.map((row) => row.getAttribute("data-read")))).toEqual(["true", "true", "true", "true"]);
    expect(await popover.getByTestId("mark-all-read").count()).toBe(0);
    expect(await callCount(app, "get_notifications")).toBe(1);

    // A press inside keeps it open; one outside closes it.
    await popover.getByTestId("notification").first().click();
    expect(await popover.count()).toBe(1);
    await page.mouse.click(600, 300);
    await popover.waitFor({ state: "detached" });

    // Opened again, a failed fetch keeps the items of the last opening.
    await page.getByTestId("bell").click();
    await bridge.waitForCall("get_notifications", 2);
    await popover.getByTestId("notification").nth(3).waitFor();
    await page.getByTestId("bell").click();
    await popover.waitFor({ state: "detached" });
  });

  it("keeps everything unread when marking fails, and says so when there is nothing", async () => {
    const app = await openViews({
      get_unread_count: { value: 1 },
      get_notifications: [{ value: [notification("1")] }, { value: [] }],
      mark_notifications_read: { error: "Failed to mark read (500)" },
    });
    const { page, bridge } = app;
    await page.getByTestId("bell-badge").waitFor();
    await page.getByTestId("bell").click();
    await page.getByTestId("notification").waitFor();
    await page.getByTestId("mark-all-read").click();
    await bridge.waitForCall("mark_notifications_read");
    expect(await page.getByTestId("bell-badge").textContent()).toBe("1");
    expect(await page.getByTestId("notification").getAttribute("data-read")).toBe("false");
    await page.getByTestId("bell").click();
    await page.getByTestId("notifications").waitFor({ state: "detached" });
    await page.getByTestId("bell").click();
    await page.getByTestId("notifications").getByText(uk["notifications.empty"]).waitFor();
  });

  it("keeps the popover inside a narrow window", async () => {
    const app = await openViews({ get_unread_count: { value: 0 } });
    await app.page.setViewportSize({ width: 330, height: 400 });
    await app.page.getByTestId("bell").click();
    const box = await app.page.getByTestId("notifications").evaluate((el) => el.getBoundingClientRect().toJSON());
    expect(box.left).toBe(8);
    expect(Math.round(400 - box.bottom)).toBeGreaterThanOrEqual(8);
    expect(await app.page.getByTestId("mark-all-read").count()).toBe(0);
  });
});

describe("the shell's faults mended", () => {
  // The launch's renewal answers the expired-session text when the service
  // refused it, and keeps the tokens; the stored-session check that follows
  // tells whether the session is gone.
  const RENEWAL_FAILED = "Failed to refresh token. Please re-login.";
  it.each([
    ["the renewal was refused", true, { error: "Session expired. Please log in again." }],
    ["nobody is stored any more", true, { error: "Not logged in" }],
    ["no tokens are stored", true, { error: "No stored launcher session: No matching entry found in secure storage" }],
    ["the session still holds", false, { value: PLAYER }],
    ["the renewal got a 503", false, { error: "Refresh error: refresh session failed (503): Service Unavailable" }],
    ["the renewal was throttled", false, { error: "Refresh error: refresh session failed (429): Too Many Requests" }],
    ["the service is unreachable", false, { error: "Network error: fetch stored user failed on all API routes: refused" }],
  ] as const)("a launch that fails to renew the session, when %s, leaves for sign-in: %s", async (_name, leaves, check) => {
    const app = await openViews({ check_java: { error: RENEWAL_FAILED }, auth_get_stored_user: [{ value: PLAYER }, check] });
    const { page } = app;
    await showView(page, "nav.home");
    await page.getByTestId("pack-detail").getByRole("button", { name: uk["home.play"] }).click();
    await app.bridge.waitForCall("auth_get_stored_user", 2);
    if (leaves) {
      await page.getByRole("button", { name: uk["login.submit"] }).waitFor();
      await page.getByRole("navigation").waitFor({ state: "detached" });
    } else {
      await page.getByTestId("launch-error").filter({ hasText: uk["error.session_expired"] }).waitFor();
      expect(await page.getByRole("navigation").count()).toBe(1);
      expect(await page.locator("#username").count()).toBe(0);
    }
    expect(await app.bridge.calls("auth_logout")).toEqual([]);
    expect(await callCount(app, "auth_get_stored_user")).toBe(2);
  });

  // The launch's renewal reads an outage on both bases as the network failure
  // it is: the player stays, no stored-session check is asked.
  it.each([
    ["answer 503", "Network error: refresh launch session failed (503): Service Unavailable"],
    [
      "drop the connection",
      "Network error: refresh launch session failed on all API routes: http://127.0.0.1:47802/api/v1: Empty reply from server",
    ],
  ])("a launch whose renewal meets both bases that %s shows the network failure and keeps the player", async (_name, failure) => {
    const app = await openViews({
      check_java: { value: true },
      download_pack: { value: null },
      launch_game: { error: failure },
    });
    const { page } = app;
    await showView(page, "nav.home");
    await page.getByTestId("pack-detail").getByRole("button", { name: uk["home.play"] }).click();
    await app.bridge.waitForCall("launch_game");
    const banner = page.getByTestId("launch-error");
    await banner.waitFor();
    expect(await banner.textContent()).toBe(uk["error.network"]);
    expect(await page.getByRole("navigation").count()).toBe(1);
    expect(await page.locator("#username").count()).toBe(0);
    expect(await callCount(app, "auth_get_stored_user")).toBe(1);
  });

  it("asks the stored-session check once while it is under way, and a later failure asks again", async () => {
    const app = await openViews({
      check_java: { error: RENEWAL_FAILED },
      get_dashboard: [{ value: DASHBOARD }, { error: "Session expired. Please log in again." }],
      auth_get_stored_user: [{ value: PLAYER }, { hold: true }, { value: PLAYER }, { error: "Not logged in" }],
    });
    const { page } = app;
    await showView(page, "nav.home");
    const play = page.getByTestId("pack-detail").getByRole("button", { name: uk["home.play"] });
    await play.click();
    await app.bridge.waitForCall("auth_get_stored_user", 2);
    // A second failure while the check is held starts no second check.
    await page.getByTestId("launch-error").waitFor();
    await play.click();
    await app.bridge.waitForCall("check_java", 2);
    expect(await callCount(app, "auth_get_stored_user")).toBe(2);
    await app.bridge.resolve("auth_get_stored_user", PLAYER);
    await page.getByTestId("launch-error").waitFor();
    expect(await page.locator("#username").count()).toBe(0);

    // The next failure asks again (the answer still holds), and so does one of
    // another command, whose check then finds nobody.
    await play.click();
    await app.bridge.waitForCall("auth_get_stored_user", 3);
    // The dashboard's failed reload can take the page back to sign-in before
    // its pane is ever seen active, so only the press is awaited here.
    await page.getByRole("navigation").getByRole("button", { name: uk["nav.dashboard"], exact: true }).click();
    await page.getByRole("button", { name: uk["login.submit"] }).waitFor();
    expect(await callCount(app, "auth_get_stored_user")).toBe(4);
  });

  it("a tooltip goes with its element, a press and a resize", async () => {
    const app = await openViews({ auth_logout: { value: null } });
    const { page } = app;
    const tip = page.getByRole("tooltip");

    await page.getByRole("button", { name: uk["app.window_maximize"], exact: true }).hover();
    await tip.filter({ hasText: uk["app.window_maximize"] }).waitFor();
    const box = await tip.evaluate((el) => el.getBoundingClientRect().toJSON());
    expect(box.right).toBeLessThanOrEqual(900);
    await page.setViewportSize({ width: 1000, height: 640 });
    await tip.waitFor({ state: "detached" });

    // The collapsed sidebar names its entries in tooltips; a press takes the tip away.
    const settingsEntry = page.getByRole("navigation").getByRole("button", { name: uk["nav.settings"], exact: true });
    await settingsEntry.hover();
    await tip.filter({ hasText: uk["nav.settings"] }).waitFor();
    await settingsEntry.click();
    await tip.waitFor({ state: "detached" });
    await page.getByRole("button", { name: uk["settings.logout"] }).click();
    await page.getByRole("button", { name: uk["login.submit"] }).waitFor();
    expect(await tip.count()).toBe(0);
  });

  it("the launch error and the progress bar are never shown together", async () => {
    const app = await openViews({ check_java: [{ error: "Network error: down" }, { hold: true }] });
    const { page } = app;
    await showView(page, "nav.home");
    await page.evaluate(() => {
      const w = window as unknown as { __both: boolean };
      w.__both = false;
      new MutationObserver(() => {
        if (document.querySelector('[data-testid="launch-error"]') && document.querySelector('[role="progressbar"]')) w.__both = true;
      }).observe(document.body, { childList: true, subtree: true });
    });
    const play = page.getByTestId("pack-detail").getByRole("button", { name: uk["home.play"] });
    await play.click();
    await page.getByTestId("launch-error").waitFor();
    await play.click();
    await page.getByRole("progressbar").waitFor();
    expect(await page.getByTestId("launch-error").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __both: boolean }).__both)).toBe(false);
  });
});

describe("screenshots", () => {
  it.each([
    ["uk", "nav.dashboard", "dashboard"],
    ["ru", "nav.dashboard", "dashboard"],
    ["uk", "nav.friends", "friends"],
    ["ru", "nav.friends", "friends"],
  ] as const)("%s %s", async (locale, view, name) => {
    const app = await openViews({ get_unread_count: { value: 4 }, get_notifications: { value: [] } }, { locale, last_pack_id: "b" });
    const { page } = app;
    if (view !== "nav.dashboard") await showView(page, view, locale);
    await page.getByTestId(name === "friends" ? "friend-row" : "news-card").first().waitFor();
    expect(await page.getByText((locale === "uk" ? uk : ru)[name === "friends" ? "friends.title" : "dashboard.news"]).count()).toBeGreaterThan(0);
    await keepShot(app, `view-${name}-${locale}`);
  });

  it.each(["uk", "ru"] as const)("%s bell", async (locale) => {
    const app = await openViews(
      {
        get_unread_count: { value: 120 },
        get_notifications: {
          value: [
            notification("1", { title: "Mira" }),
            notification("2", { type: "news_posted", title: "Season four", created_at: "2026-03-01T20:15:00Z" }),
            notification("3", { type: "system", title: "Maintenance", is_read: true, created_at: "2026-02-20T10:00:00Z" }),
          ],
        },
      },
      { locale },
    );
    await app.page.getByTestId("bell").click();
    await app.page.getByTestId("notification").nth(2).waitFor();
    await keepShot(app, `view-bell-${locale}`);
  });
});
