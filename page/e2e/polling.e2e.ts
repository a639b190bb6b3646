// The page's polls against a backend whose answers never come (a service that
// trickles every social answer keeps each call waiting for minutes): every
// poll keeps one call in flight, however long the page runs, also when its
// view or the overlay is hidden and shown again; once the call ends, the call
// that fell due meanwhile is made at once.
import { describe, expect, it } from "vitest";

import { usePageHarness, type PageApp } from "./support/harness.ts";
import { pack, pauseClock, showView, signedInScripts } from "./support/launcher.ts";
import { LOADED_MACHINE_TIMEOUT_MS, overlayScripts, signal } from "./support/overlay.ts";

const harness = usePageHarness();

const MINUTES = 60_000;
const callCount = async (app: PageApp, command: string) => (await app.bridge.calls(command)).length;

describe("polls of the launcher window", () => {
  it("never start a call while the previous one still waits", { timeout: LOADED_MACHINE_TIMEOUT_MS }, async () => {
    const packs = [pack("a"), pack("b")];
    const app = await harness.open({
      commands: signedInScripts(packs, {
        get_dashboard: { hold: true },
        get_unread_count: { hold: true },
        get_friends_online: { hold: true },
        ping_server: { hold: true },
      }),
    });
    const { page, bridge, clock } = app;
    await bridge.waitForCall("get_dashboard");
    await bridge.waitForCall("get_unread_count");
    await pauseClock(app);

    // Three hours: 360 dashboard intervals and 180 of the bell, far more calls
    // than the backend's pool has workers, had each interval made one. Still
    // one call each.
    await clock.runFor(180 * MINUTES);
    expect(await callCount(app, "get_dashboard")).toBe(1);
    expect(await callCount(app, "get_unread_count")).toBe(1);

    // The friends view and the play page's server pings alike, also after the
    // view was left and shown again while its call waited.
    await showView(page, "nav.friends");
    await bridge.waitForCall("get_friends_online");
    await showView(page, "nav.home");
    await bridge.waitForCall("ping_server", 2);
    await clock.runFor(5 * MINUTES);
    await showView(page, "nav.friends");
    await clock.runFor(5 * MINUTES);
    await showView(page, "nav.home");
    await clock.runFor(5 * MINUTES);
    expect(await callCount(app, "get_friends_online")).toBe(1);
    expect(await callCount(app, "ping_server")).toBe(2);
    expect(await callCount(app, "get_unread_count")).toBe(1);

    // An answer at last: the bell's call that fell due goes out at once, and
    // then waits like the first.
    await bridge.resolve("get_unread_count", 4);
    await bridge.waitForCall("get_unread_count", 2);
    await page.getByTestId("bell-badge").filter({ hasText: "4" }).waitFor({ state: "attached" });
    await clock.runFor(5 * MINUTES);
    expect(await callCount(app, "get_unread_count")).toBe(2);

    // The friends view is not shown: its call ends and no new one starts.
    await bridge.resolve("get_friends_online", []);
    await clock.runFor(5 * MINUTES);
    expect(await callCount(app, "get_friends_online")).toBe(1);
  });
});

describe("polls of the overlay", () => {
  it("keep one call each in flight while shown, hidden and shown again", { timeout: LOADED_MACHINE_TIMEOUT_MS }, async () => {
    const app = await harness.open({
      label: "overlay",
      viewport: { width: 1280, height: 800 },
      commands: overlayScripts({ get_friends_online: { hold: true }, get_cases_overlay: { hold: true } }),
    });
    const { page, bridge, clock } = app;
    await bridge.waitForCall("plugin:window|is_visible");
    await signal(page, true);
    await page.getByTestId("overlay-dock").waitFor();
    await bridge.waitForCall("get_friends_online");
    await bridge.waitForCall("get_cases_overlay");
    await pauseClock(app);

    await clock.runFor(5 * MINUTES);
    await signal(page, false);
    await clock.runFor(MINUTES);
    await signal(page, true);
    await clock.runFor(5 * MINUTES);
    expect(await callCount(app, "get_friends_online")).toBe(1);
    expect(await callCount(app, "get_cases_overlay")).toBe(1);

    // The first showing's answer comes late: it is dropped, and the call the
    // new showing is owed goes out at once.
    await bridge.resolve("get_friends_online", []);
    await bridge.waitForCall("get_friends_online", 2);
    expect(await callCount(app, "get_cases_overlay")).toBe(1);
  });
});
