// Endless motions stand still where they cannot be seen: in a view pane that
// is not shown, in a hidden or minimized window, and in a launcher window
// that is not focused while a game runs; they run again once seen. The
// browser's own window state is fixed by the test (its focus is emulated and
// its page never hidden): the test sets what the page reads and sends the
// events the window sends.
import { describe, expect, it } from "vitest";

import type { Page } from "playwright-core";

import { usePageHarness, type PageApp } from "./support/harness.ts";
import { pack, pauseClock, showView, signedInScripts } from "./support/launcher.ts";
import { LOADED_MACHINE_TIMEOUT_MS, overlayScripts, signal } from "./support/overlay.ts";
import { TEXT_TABLES } from "./support/texts.ts";
import { PULSE_STEP_MS } from "../src/overlay/pulses.ts";

const harness = usePageHarness();
const { uk } = TEXT_TABLES;

// The play states of the endless animations of the elements `css` matches
// (their pseudo-elements included), in document order.
async function endless(page: Page, css: string): Promise<string[]> {
  return page.evaluate(
    (selector) =>
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getTiming().iterations === Infinity)
        .filter((animation) => {
          const target = (animation.effect as KeyframeEffect | null)?.target;
          return target instanceof Element && target.matches(selector);
        })
        .map((animation) => animation.playState),
    css,
  );
}

// What the window tells its page when it is hidden or shown, loses or takes
// the focus.
async function windowIs(page: Page, look: { hidden?: boolean; focused?: boolean }): Promise<void> {
  await page.evaluate(({ hidden, focused }) => {
    if (focused !== undefined) {
      Object.defineProperty(document, "hasFocus", { configurable: true, value: () => focused });
      window.dispatchEvent(new FocusEvent(focused ? "focus" : "blur"));
    }
    if (hidden !== undefined) {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
      document.dispatchEvent(new Event("visibilitychange"));
    }
  }, look);
}

async function expectStates(page: Page, css: string, count: number, state: "running" | "paused", when: string) {
  expect(await endless(page, css), when).toEqual(Array(count).fill(state));
}

async function openLauncher(): Promise<PageApp> {
  const app = await harness.open({
    commands: signedInScripts([pack("a")], {
      get_friends_online: { hold: true },
      check_java: { value: true },
      download_pack: { value: null },
      launch_game: { hold: true },
    }),
  });
  await app.page.getByTestId("quick-play").waitFor();
  return app;
}

const FRIENDS_SPINNER = "[data-testid=friends-loading] span";
// The pulse in the play page's detail panel and in the pack's row, and the
// progress bar's shimmer: what moves while a game runs.
const GAME_MOTIONS = "[data-testid=pack-detail] .animate-pulse, [data-testid=pack-row] .animate-pulse, .shimmer";

// The launcher on its play page with a game running: answers the console
// button, once it shows.
async function playUntilRunning({ page, bridge }: PageApp) {
  await showView(page, "nav.home");
  await page.getByTestId("pack-detail").getByRole("button", { name: uk["home.play"] }).click();
  await bridge.waitForCall("launch_game");
  await bridge.emit("launch:status", { status: "starting" });
  await bridge.emit("launch:status", { status: "running" });
  const consoleButton = page.getByTestId("pack-detail").getByRole("button", { name: uk["game_log.open"] });
  await consoleButton.waitFor();
  return consoleButton;
}

describe("the launcher window", () => {
  it("a view that is not shown holds its spinner still; shown, it turns", async () => {
    const { page } = await openLauncher();
    // The friends view never opened still shows its spinner, unseen.
    await page.locator(FRIENDS_SPINNER).waitFor({ state: "attached" });
    await expectStates(page, FRIENDS_SPINNER, 1, "paused", "on the dashboard");
    await showView(page, "nav.friends");
    await expectStates(page, FRIENDS_SPINNER, 1, "running", "on the friends view");
    await showView(page, "nav.settings");
    await expectStates(page, FRIENDS_SPINNER, 1, "paused", "on the settings view");
  });

  it("without a game, only a hidden window holds its motions still", async () => {
    const { page } = await openLauncher();
    await showView(page, "nav.friends");
    const steps: [string, { hidden?: boolean; focused?: boolean }, "running" | "paused"][] = [
      ["another window focused", { focused: false }, "running"],
      ["hidden (minimized)", { hidden: true }, "paused"],
      ["shown again, not focused", { hidden: false }, "running"],
      ["hidden while focused", { focused: true, hidden: true }, "paused"],
      ["shown and focused", { hidden: false }, "running"],
    ];
    for (const [when, look, state] of steps) {
      await windowIs(page, look);
      await expectStates(page, FRIENDS_SPINNER, 1, state, when);
    }
  });

  it("while a game runs, a window that is not focused holds the console button's pulse and the bar's shimmer still", async () => {
    const app = await openLauncher();
    const { page, bridge } = app;
    await playUntilRunning(app);
    await expectStates(page, GAME_MOTIONS, 3, "running", "focused");

    const steps: [string, { hidden?: boolean; focused?: boolean }, "running" | "paused"][] = [
      ["the game focused", { focused: false }, "paused"],
      ["the launcher focused again", { focused: true }, "running"],
      ["hidden", { hidden: true }, "paused"],
      ["shown", { hidden: false }, "running"],
    ];
    for (const [when, look, state] of steps) {
      await windowIs(page, look);
      await expectStates(page, GAME_MOTIONS, 3, state, when);
    }
    await showView(page, "nav.dashboard");
    await expectStates(page, GAME_MOTIONS, 3, "paused", "another view shown");
    await showView(page, "nav.home");
    await expectStates(page, GAME_MOTIONS, 3, "running", "the play page shown again");

    // Once the game has ended, a window that is not focused is seen again.
    await windowIs(page, { focused: false });
    await expectStates(page, GAME_MOTIONS, 3, "paused", "the game focused");
    await bridge.emit("launch:status", { status: "stopped" });
    await page.locator(".shimmer").waitFor({ state: "detached" });
    expect(await page.evaluate(() => document.documentElement.hasAttribute("data-unseen"))).toBe(false);
  });
});

describe("the game console", () => {
  it("while it is open, the play page's pulses and shimmer behind it stand still; closed, they run", async () => {
    const app = await openLauncher();
    const { page } = app;
    await (await playUntilRunning(app)).click();
    const dialog = page.getByRole("dialog", { name: uk["game_log.title"] });
    await dialog.waitFor();
    await expectStates(page, GAME_MOTIONS, 3, "paused", "the console open");
    await dialog.getByRole("button", { name: uk["app.window_close"] }).click();
    await dialog.waitFor({ state: "detached" });
    await expectStates(page, GAME_MOTIONS, 3, "running", "the console closed");
  });
});

// The opacities of the overlay's pulses (the edges, the corners, the dots), in
// document order.
async function pulseOpacities(page: Page): Promise<string[]> {
  return page.evaluate(() => [...document.querySelectorAll<HTMLElement>("[data-pulse]")].map((pulse) => pulse.style.opacity));
}

describe("the overlay window", { timeout: LOADED_MACHINE_TIMEOUT_MS }, () => {
  it("shown over the game its pulses step together, focused or not, with no endless animation; hidden, they stand still", async () => {
    const app = await harness.open({ label: "overlay", viewport: { width: 1280, height: 720 }, commands: overlayScripts() });
    const { page } = app;
    await signal(page, true);
    await page.getByTestId("overlay-dock").waitFor();
    await pauseClock(app);
    // The eight of the frame, the panel's title dot, the dock's and the dots
    // of the friends who play.
    expect(await page.getByTestId("overlay-frame").locator("[data-pulse]").count()).toBe(8);
    expect(await page.locator("[data-pulse]").count()).toBeGreaterThan(10);
    expect(await endless(page, "*")).toEqual([]);

    // Each step changes them all at once; between steps nothing changes.
    const stepOf = async () => {
      const before = await pulseOpacities(page);
      await app.clock.runFor(PULSE_STEP_MS);
      const after = await pulseOpacities(page);
      return { before, after };
    };
    const shown = await stepOf();
    expect(shown.after.every((opacity, index) => opacity !== "" && opacity !== shown.before[index]), "shown").toBe(true);
    const sinceStep = await page.evaluate((step) => performance.now() % step, PULSE_STEP_MS);
    await app.clock.runFor(PULSE_STEP_MS - sinceStep + 5);
    const still = await pulseOpacities(page);
    await app.clock.runFor(PULSE_STEP_MS - 20);
    expect(await pulseOpacities(page), "between two steps").toEqual(still);

    await windowIs(page, { focused: false });
    const unfocused = await stepOf();
    expect(unfocused.after.every((opacity, index) => opacity !== unfocused.before[index]), "shown, the game focused").toBe(true);

    await windowIs(page, { hidden: true });
    const hidden = await stepOf();
    expect(hidden.after, "the window hidden").toEqual(hidden.before);
    await app.clock.runFor(5 * PULSE_STEP_MS);
    expect(await pulseOpacities(page), "the window hidden").toEqual(hidden.before);

    await windowIs(page, { hidden: false });
    const again = await stepOf();
    expect(again.after.every((opacity, index) => opacity !== again.before[index]), "shown again").toBe(true);
  });
});
