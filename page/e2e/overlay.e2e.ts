// The overlay window: shown and hidden by the backend's signal, polling only
// while shown, Escape and close_overlay, the panels' stored geometry, the
// friends panel and the dock. The shell refuses its visibility query in this
// window, as the real shell does.
import { PNG } from "pngjs";
import { describe, expect, it } from "vitest";

import { usePageHarness, type OpenOptions, type PageApp } from "./support/harness.ts";
import { keepShot, pauseClock, settleMotion } from "./support/launcher.ts";
import { CONTEXT, LOADED_MACHINE_TIMEOUT_MS, friend, overlayScripts, signal, visibilityScript } from "./support/overlay.ts";
import { TEXT_TABLES } from "./support/texts.ts";

const harness = usePageHarness();
const { uk, ru } = TEXT_TABLES;

const WIDE = { width: 1280, height: 720 };

async function openOverlay(options: OpenOptions = {}): Promise<PageApp> {
  const app = await harness.open({ label: "overlay", viewport: WIDE, ...options, commands: overlayScripts(options.commands) });
  await app.bridge.waitForCall("plugin:window|is_visible");
  return app;
}

async function shown(app: PageApp): Promise<void> {
  await signal(app.page, true);
  await app.page.getByTestId("overlay-dock").waitFor();
}

const count = async (app: PageApp, command: string) => (await app.bridge.calls(command)).length;
const visibleAttr = (app: PageApp) => app.page.getByTestId("overlay-root").getAttribute("data-visible");

async function box(app: PageApp, testId: string) {
  const rect = await app.page.getByTestId(testId).evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height };
  });
  return rect;
}

describe("visibility", { timeout: LOADED_MACHINE_TIMEOUT_MS }, () => {
  it("starts hidden: nothing drawn, pointer input passes, no calls; the refused shell query changes nothing", async () => {
    const app = await openOverlay();
    const { page, bridge } = app;
    expect(await visibleAttr(app)).toBe("false");
    // What a showing draws is first laid out unseen, then dropped.
    const root = page.getByTestId("overlay-root");
    if ((await root.getAttribute("data-preparing")) === "true") {
      expect(await root.evaluate((el) => getComputedStyle(el).opacity)).toBe("0");
    }
    await page.waitForFunction(
      () => !document.querySelector("[data-testid=overlay-root][data-preparing], [data-testid=overlay-backdrop]"),
      null,
      { polling: 20 },
    );
    expect(await page.getByTestId("overlay-root").evaluate((el) => getComputedStyle(el).pointerEvents)).toBe("none");
    expect(await page.getByTestId("overlay-backdrop").count()).toBe(0);
    expect(await page.evaluate(() => (window as { __VORN_OVERLAY_VISIBLE__?: unknown }).__VORN_OVERLAY_VISIBLE__)).toBeUndefined();
    expect((await bridge.calls()).map((call) => call.command)).toEqual(["plugin:window|is_visible"]);
    expect(await page.evaluate(() => document.body.style.background)).toBe("transparent");
  });

  it("lays out what a showing draws unseen while hidden, with no calls; the first showing draws it afresh", async () => {
    const app = await openOverlay({
      beforeLoad: async (page) => {
        // Notes the first state of the root while the page prepares, and marks the backdrop drawn then.
        await page.addInitScript(() => {
          const seen: unknown[] = [];
          (window as { __preparedSeen?: unknown[] }).__preparedSeen = seen;
          new MutationObserver(() => {
            const root = document.querySelector<HTMLElement>("[data-testid=overlay-root][data-preparing=true]");
            if (!root) return;
            const backdrop = root.querySelector<HTMLElement>("[data-testid=overlay-backdrop]");
            if (backdrop && !backdrop.dataset.prepared) backdrop.dataset.prepared = "true";
            if (seen.length > 0) return;
            seen.push({
              opacity: getComputedStyle(root).opacity,
              inert: root.inert,
              visible: root.dataset.visible,
              drawn: ["overlay-backdrop", "overlay-frame", "overlay-friends-list", "overlay-dock"].map(
                (id) => root.querySelector(`[data-testid=${id}]`) !== null,
              ),
            });
          }).observe(document, { subtree: true, childList: true, attributes: true });
        });
      },
    });
    const { page, bridge } = app;
    await page.waitForFunction(
      () => !document.querySelector("[data-testid=overlay-root][data-preparing], [data-testid=overlay-backdrop]"),
      null,
      { polling: 20 },
    );
    expect(await page.evaluate(() => (window as { __preparedSeen?: unknown[] }).__preparedSeen)).toEqual([
      { opacity: "0", inert: true, visible: "false", drawn: [true, true, true, true] },
    ]);
    expect((await bridge.calls()).map((call) => call.command)).toEqual(["plugin:window|is_visible"]);

    await shown(app);
    const backdrop = page.getByTestId("overlay-backdrop");
    expect(await backdrop.count()).toBe(1);
    expect(await backdrop.getAttribute("data-prepared")).toBeNull();
    expect(await page.getByTestId("overlay-root").evaluate((el) => getComputedStyle(el).opacity)).toBe("1");
  });

  it("a signal sent before the page listened still shows it, and it polls at once", async () => {
    const app = await openOverlay();
    await app.context.addInitScript({ content: "window.__VORN_OVERLAY_VISIBLE__ = true;" });
    await app.page.reload();
    await app.page.getByTestId("overlay-dock").waitFor();
    await app.bridge.waitForCall("get_friends_online");
    await app.bridge.waitForCall("get_cases_overlay");
  });

  it.each([
    ["unset", "true", null],
    ["false", "false", false],
    ["true", "true", true],
  ])("the shell's visible answer with the global %s leaves it shown: %s", async (_name, expected, global) => {
    const app = await openOverlay({ commands: { "plugin:window|is_visible": { hold: true } } });
    if (global !== null) await signal(app.page, global);
    await app.bridge.resolve("plugin:window|is_visible", true);
    await app.page.waitForFunction(
      (want) => document.querySelector("[data-testid=overlay-root]")?.getAttribute("data-visible") === want,
      expected,
      { polling: 20 },
    );
  });

  it("polls friends and cases every 30 s only while shown and drops answers that come after hiding", async () => {
    const app = await openOverlay();
    const { page, bridge, clock } = app;
    await pauseClock(app);
    await shown(app);
    await bridge.waitForCall("get_friends_online");
    await bridge.waitForCall("get_cases_overlay");
    await clock.runFor(29_000);
    expect([await count(app, "get_friends_online"), await count(app, "get_cases_overlay")]).toEqual([1, 1]);
    await clock.runFor(1_000);
    expect([await count(app, "get_friends_online"), await count(app, "get_cases_overlay")]).toEqual([2, 2]);

    // The next answers are held; the overlay hides before they come.
    await bridge.script("get_friends_online", { hold: true });
    await bridge.script("get_cases_overlay", { hold: true });
    await clock.runFor(30_000);
    await bridge.waitForCall("get_friends_online", 3);
    await signal(page, false);
    expect(await visibleAttr(app)).toBe("false");
    await bridge.resolve("get_friends_online", []);
    await bridge.resolve("get_cases_overlay", { ...CONTEXT, balance: 1 });
    await clock.runFor(120_000);
    expect([await count(app, "get_friends_online"), await count(app, "get_cases_overlay")]).toEqual([3, 3]);

    // Shown again: the earlier data is still there, and polling starts over.
    await bridge.script("get_friends_online", { error: "Network error: offline" });
    await bridge.script("get_cases_overlay", { error: "Network error: offline" });
    await shown(app);
    await bridge.waitForCall("get_friends_online", 4);
    expect(await page.getByTestId("overlay-dock-friends-sub").textContent()).toBe("3/4");
    expect(await page.getByTestId("overlay-dock-cases-sub").textContent()).toBe("400");
    expect(await app.problems()).toEqual([]);
  });

  it("Escape hides the content at once and calls close_overlay 220 ms later, even when shown again in between", async () => {
    const app = await openOverlay();
    const { page, bridge, clock } = app;
    await shown(app);
    await settleMotion(page);
    await pauseClock(app);
    await page.keyboard.press("Escape");
    expect(await visibleAttr(app)).toBe("false");
    expect(await page.getByTestId("overlay-root").evaluate((el) => getComputedStyle(el).pointerEvents)).toBe("none");
    await clock.runFor(100);
    await signal(page, true);
    await clock.runFor(119);
    expect(await count(app, "close_overlay")).toBe(0);
    await clock.runFor(1);
    await bridge.waitForCall("close_overlay");
    await clock.runFor(5_000);
    expect(await count(app, "close_overlay")).toBe(1);
    expect((await bridge.calls("close_overlay"))[0].args).toEqual({});
  });

  it("Escape does nothing while hidden; a failed close_overlay is ignored", async () => {
    const app = await openOverlay({ commands: { close_overlay: { error: "window gone" } } });
    const { page, clock } = app;
    await pauseClock(app);
    await page.keyboard.press("Escape");
    await clock.runFor(1_000);
    expect(await count(app, "close_overlay")).toBe(0);
    await shown(app);
    await page.keyboard.press("Escape");
    await clock.runFor(220);
    await app.bridge.waitForCall("close_overlay");
    expect(await app.problems()).toEqual([]);
  });

  it("an Escape that comes in the same moment as the show signal closes it", async () => {
    const app = await openOverlay();
    const { page, clock } = app;
    await pauseClock(app);
    // Both in one task: the key is handled before any render the page schedules.
    await page.evaluate(
      `${visibilityScript(true)} window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", code: "Escape" }));`,
    );
    await clock.runFor(220);
    await app.bridge.waitForCall("close_overlay");
    expect(await visibleAttr(app)).toBe("false");
    expect(await app.problems()).toEqual([]);
  });

  it("an Escape pressed as soon as the page has started closes an overlay shown before it started", async () => {
    const app = await openOverlay({
      beforeLoad: async (page) => {
        // The show signal came while the page was loading; the key comes
        // the moment the overlay's root is in the document.
        await page.addInitScript(() => {
          (window as { __VORN_OVERLAY_VISIBLE__?: unknown }).__VORN_OVERLAY_VISIBLE__ = true;
          const observer = new MutationObserver(() => {
            if (!document.querySelector("[data-testid=overlay-root]")) return;
            observer.disconnect();
            window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", code: "Escape" }));
          });
          observer.observe(document, { childList: true, subtree: true });
        });
      },
    });
    await app.bridge.waitForCall("close_overlay");
    expect(await visibleAttr(app)).toBe("false");
    expect(await app.problems()).toEqual([]);
  });

  it.each([
    ["a click on the backdrop", (app: PageApp) => app.page.mouse.click(1200, 300)],
    ["the dock's close button", (app: PageApp) => app.page.getByTestId("overlay-dock-close").click()],
  ])("%s hides the overlay and closes the window", async (_name, act) => {
    const app = await openOverlay();
    await shown(app);
    await settleMotion(app.page);
    await act(app);
    expect(await visibleAttr(app)).toBe("false");
    await app.bridge.waitForCall("close_overlay");
    await app.page.getByTestId("overlay-dock").waitFor({ state: "detached" });
  });

  it("a click inside a panel or on the dock does not hide it", async () => {
    const app = await openOverlay();
    await shown(app);
    await settleMotion(app.page);
    await app.page.getByTestId("overlay-friends-list").click({ position: { x: 20, y: 200 } });
    await app.page.getByTestId("overlay-dock").click({ position: { x: 4, y: 30 } });
    expect(await visibleAttr(app)).toBe("true");
  });
});

describe("friends panel and dock", { timeout: LOADED_MACHINE_TIMEOUT_MS }, () => {
  it("lists online friends first with their status lines and dots, then the dimmed offline ones", async () => {
    const app = await openOverlay();
    const { page } = app;
    await shown(app);
    await page.getByText("Taras").waitFor();
    expect(await page.getByTestId("overlay-panel-friends-meta").textContent()).toBe("3 з 4 онлайн");
    const rows = await page.getByTestId("overlay-friend-row").evaluateAll((list) =>
      list.map((row) => ({
        name: row.querySelector(".font-medium")?.textContent,
        status: row.querySelector("[data-testid=overlay-friend-status]")?.textContent,
        dot: getComputedStyle(row.querySelector("[data-testid=overlay-friend-dot]") as Element).backgroundColor,
        dimmed: row.firstElementChild?.classList.contains("opacity-40"),
      })),
    );
    expect(rows).toEqual([
      { name: "Bohdan", status: "ONLINE / Industrial 1.20", dot: "rgb(52, 211, 153)", dimmed: false },
      { name: "Iryna", status: uk["overlay.in_launcher"], dot: "rgb(56, 189, 248)", dimmed: false },
      { name: "Taras", status: uk["overlay.in_launcher"], dot: "rgb(52, 211, 153)", dimmed: false },
      { name: "Offa", status: uk["overlay.offline"], dot: "rgba(255, 255, 255, 0.22)", dimmed: true },
    ]);
    expect(await page.getByText(uk["overlay.online"], { exact: true }).count()).toBe(1);
    expect(await page.getByTestId("overlay-dock-friends-sub").textContent()).toBe("3/4");
    expect(await page.getByTestId("overlay-dock-cases-sub").textContent()).toBe("400");
    expect(await page.getByTestId("overlay-dock-tag").isVisible()).toBe(true);
    await keepShot(app, "overlay-friends");
  });

  it.each([
    ["no friends", [], uk["overlay.none"], "0/0"],
    ["all offline", [friend("A", { is_online: false }), friend("B", { is_online: false })], uk["overlay.all_offline"], "0/2"],
  ])("%s", async (_name, list, meta, sub) => {
    const app = await openOverlay({ commands: { get_friends_online: { value: list } } });
    await shown(app);
    await app.bridge.waitForCall("get_friends_online");
    await app.page.waitForFunction((want) => document.querySelector("[data-testid=overlay-panel-friends-meta]")?.textContent === want, meta, { polling: 20 });
    expect(await app.page.getByTestId("overlay-dock-friends-sub").textContent()).toBe(sub);
    expect(await app.page.getByTestId("overlay-friends-empty").count()).toBe(list.length === 0 ? 1 : 0);
    if (list.length === 0) {
      expect(await app.page.getByTestId("overlay-friends-empty").textContent()).toBe(`${uk["overlay.none"]}.${uk["overlay.empty_hint"]}`);
    }
  });

  it("before the first answer the panel is empty and the dock shows 0/0 and 0; texts follow the stored language", async () => {
    const app = await openOverlay({
      storage: { locale: "ru" },
      commands: { get_friends_online: { hold: true }, get_cases_overlay: { hold: true } },
    });
    await shown(app);
    expect(await app.page.getByTestId("overlay-dock-friends-sub").textContent()).toBe("0/0");
    expect(await app.page.getByTestId("overlay-dock-cases-sub").textContent()).toBe("0");
    expect(await app.page.getByTestId("overlay-panel-friends-meta").textContent()).toBe(ru["overlay.none"]);
    expect(await app.page.getByTestId("overlay-dock-close").textContent()).toBe(ru["overlay.dock_close"]);
  });

  it("the dock toggles the panels; the VN HUD tag needs 768 px", async () => {
    const app = await openOverlay({ viewport: { width: 767, height: 600 } });
    const { page } = app;
    await shown(app);
    expect(await page.getByTestId("overlay-dock-tag").isVisible()).toBe(false);
    expect(await page.getByTestId("overlay-dock-friends").getAttribute("aria-pressed")).toBe("true");
    await page.getByTestId("overlay-dock-friends").click();
    await page.getByTestId("overlay-panel-friends").waitFor({ state: "detached" });
    await page.getByTestId("overlay-dock-cases").click();
    await page.getByTestId("overlay-panel-cases").waitFor();
    expect(await page.getByTestId("overlay-dock-cases").getAttribute("aria-pressed")).toBe("true");
    await page.getByTestId("overlay-panel-cases-close").click();
    await page.getByTestId("overlay-panel-cases").waitFor({ state: "detached" });
    await page.setViewportSize({ width: 768, height: 600 });
    expect(await page.getByTestId("overlay-dock-tag").isVisible()).toBe(true);
  });

  it("the open panels come back with the next showing", async () => {
    const app = await openOverlay();
    const { page } = app;
    await shown(app);
    await page.getByTestId("overlay-dock-cases").click();
    await page.getByTestId("overlay-dock-friends").click();
    await signal(page, false);
    await page.getByTestId("overlay-dock").waitFor({ state: "detached" });
    await shown(app);
    await page.getByTestId("overlay-panel-cases").waitFor();
    expect(await page.getByTestId("overlay-panel-friends").count()).toBe(0);
  });
});

describe("panel geometry", { timeout: LOADED_MACHINE_TIMEOUT_MS }, () => {
  it.each([
    ["a stored friends size too large and too small", { "vorn-overlay-friends-size": '{"w":5000,"h":100}' }, "friends", { x: 0, y: 48, w: 1280, h: 300 }],
    ["nothing stored", {}, "friends", { x: 28, y: 48, w: 410, h: 500 }],
    ["a bad member takes its default", { "vorn-overlay-friends-size": '{"w":"wide","h":420}', "vorn-overlay-friends-pos": '{"x":100}' }, "friends", { x: 100, y: 48, w: 410, h: 420 }],
    // Its bottom stays above the dock: 720 − 96 − 500.
    ["a stored position outside the window", { "vorn-overlay-friends-pos": '{"x":-300,"y":5000}' }, "friends", { x: 0, y: 124, w: 410, h: 500 }],
  ])("%s", async (_name, storage, id, expected) => {
    const app = await openOverlay({ storage });
    await shown(app);
    await settleMotion(app.page);
    expect(await box(app, `overlay-panel-${id}`)).toEqual(expected);
  });

  it.each([
    [{ width: 1024, height: 768 }, { x: 194, y: 38, w: 830, h: 610 }],
    [WIDE, { x: 430, y: 14, w: 830, h: 610 }],
    [{ width: 800, height: 600 }, { x: 0, y: 0, w: 800, h: 504 }],
  ])("the cases panel with nothing stored in %j", async (viewport, expected) => {
    const app = await openOverlay({ viewport });
    await shown(app);
    await app.page.getByTestId("overlay-dock-cases").click();
    await settleMotion(app.page);
    expect(await box(app, "overlay-panel-cases")).toEqual(expected);
  });

  // The demo game's client area is smaller than the cases panel's default
  // size: the panel is fitted into it, every control and handle inside and
  // clear of the dock, and a drag moves it.
  it.each(["uk", "ru"] as const)("the cases panel fits the demo game's 798 × 575 window (%s)", async (locale) => {
    const app = await openOverlay({ viewport: { width: 798, height: 575 }, storage: { locale } });
    const { page } = app;
    await shown(app);
    await page.getByTestId("overlay-dock-cases").click();
    await page.getByTestId("case-detail").waitFor();
    await settleMotion(page);
    expect(await box(app, "overlay-panel-cases")).toEqual({ x: 0, y: 0, w: 798, h: 479 });
    const dockTop = (await box(app, "overlay-dock")).y;
    for (const id of ["cases", "friends"]) {
      const panel = await box(app, `overlay-panel-${id}`);
      expect(panel.y + panel.h, id).toBeLessThanOrEqual(dockTop);
    }
    // Each control lies whole inside the window and inside every box that clips it.
    const cut = await page.getByTestId("overlay-panel-cases").evaluate((panel) => {
      const selectors = [
        "[data-testid=overlay-panel-cases-title]",
        "[data-testid=overlay-panel-cases-close]",
        "[data-testid=case-open]",
        "[data-testid=case-server]",
        ".steel-slot",
        "[data-testid^=overlay-panel-cases-resize-]",
      ];
      const out: string[] = [];
      for (const element of panel.querySelectorAll<HTMLElement>(selectors.join(","))) {
        const r = element.getBoundingClientRect();
        let room = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
        for (let up = element.parentElement; up; up = up.parentElement) {
          if (getComputedStyle(up).overflow === "visible") continue;
          const c = up.getBoundingClientRect();
          room = { left: Math.max(room.left, c.left), top: Math.max(room.top, c.top), right: Math.min(room.right, c.right), bottom: Math.min(room.bottom, c.bottom) };
        }
        const inside = r.left >= room.left - 0.5 && r.top >= room.top - 0.5 && r.right <= room.right + 0.5 && r.bottom <= room.bottom + 0.5;
        if (r.width === 0 || !inside) out.push(`${element.dataset.testid ?? element.className}: ${JSON.stringify(r)}`);
      }
      return out;
    });
    expect(cut).toEqual([]);
    expect(await page.getByTestId("overlay-panel-cases").locator(".steel-slot").count()).toBe(5);
    await keepShot(app, `overlay-cases-demo-window-${locale}`);

    // A drag down the title bar moves the panel and it stays where it landed.
    const title = await box(app, "overlay-panel-cases-title");
    await page.mouse.move(title.x + 300, title.y + 20);
    await page.mouse.down();
    await page.mouse.move(title.x + 300, title.y + 60, { steps: 4 });
    await page.mouse.up();
    expect(await box(app, "overlay-panel-cases")).toEqual({ x: 0, y: 40, w: 798, h: 479 });
  });

  // The game's window changes size while the overlay shows, or just before a
  // showing whose panels mount while the page still has the old size.
  it("the panels are fitted again into each new window size and nothing is stored for it", async () => {
    const app = await openOverlay({ viewport: { width: 1920, height: 1080 } });
    const { page } = app;
    await shown(app);
    await page.getByTestId("overlay-dock-cases").click();
    await settleMotion(page);
    const panels = async () => ({ friends: await box(app, "overlay-panel-friends"), cases: await box(app, "overlay-panel-cases") });
    const large = { friends: { x: 28, y: 48, w: 410, h: 500 }, cases: { x: 430, y: 38, w: 830, h: 610 } };
    expect(await panels()).toEqual(large);

    // The page learns of a new size a moment after it is set.
    const afterResize = { timeout: LOADED_MACHINE_TIMEOUT_MS / 2, interval: 50 };
    await page.setViewportSize({ width: 640, height: 480 });
    // Above the dock: 480 − 96 = 384.
    await expect.poll(panels, afterResize).toEqual({ friends: { x: 28, y: 0, w: 410, h: 384 }, cases: { x: 0, y: 0, w: 640, h: 384 } });
    await page.setViewportSize({ width: 1920, height: 1080 });
    await expect.poll(panels, afterResize).toEqual(large);
    expect(await page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith("vorn-overlay-")))).toEqual([]);
  });

  it("drags by the title bar only, lands inside the window and stores the position", async () => {
    const app = await openOverlay();
    const { page } = app;
    await shown(app);
    await settleMotion(page);
    // The content does not drag.
    await page.mouse.move(100, 300);
    await page.mouse.down();
    await page.mouse.move(400, 350, { steps: 4 });
    await page.mouse.up();
    expect(await box(app, "overlay-panel-friends")).toEqual({ x: 28, y: 48, w: 410, h: 500 });

    // The title bar follows the pointer without bounds, then lands inside.
    await page.mouse.move(200, 70);
    await page.mouse.down();
    await page.mouse.move(1250, 20, { steps: 6 });
    const during = await box(app, "overlay-panel-friends");
    expect([during.x, during.y]).toEqual([28 + 1050, 48 - 50]);
    await page.mouse.up();
    expect(await box(app, "overlay-panel-friends")).toEqual({ x: 870, y: 0, w: 410, h: 500 });
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("vorn-overlay-friends-pos"))) ?? "null")).toEqual({ x: 870, y: 0 });

    // Hidden and shown again: the panel is built afresh from storage.
    await signal(page, false);
    await page.getByTestId("overlay-panel-friends").waitFor({ state: "detached" });
    await shown(app);
    await settleMotion(page);
    expect(await box(app, "overlay-panel-friends")).toEqual({ x: 870, y: 0, w: 410, h: 500 });
  });

  it("a press on the close button does not start a drag", async () => {
    const app = await openOverlay();
    await shown(app);
    await settleMotion(app.page);
    const close = await box(app, "overlay-panel-friends-close");
    await app.page.mouse.move(close.x + 5, close.y + 5);
    await app.page.mouse.down();
    await app.page.mouse.move(close.x + 200, close.y + 200, { steps: 3 });
    await app.page.mouse.up();
    expect(await app.page.evaluate(() => localStorage.getItem("vorn-overlay-friends-pos"))).toBeNull();
  });

  it.each([
    ["corner", 9000, 9000, { w: 1280, h: 720 }],
    ["corner", -9000, -9000, { w: 300, h: 300 }],
    ["right", 100, 900, { w: 510, h: 500 }],
    ["bottom", 900, 60, { w: 410, h: 560 }],
  ])("resizing from the %s by %d, %d gives %j and stores it", async (edge, dx, dy, expected) => {
    const app = await openOverlay();
    const { page } = app;
    await shown(app);
    await settleMotion(page);
    const handle = await box(app, `overlay-panel-friends-resize-${edge}`);
    const from = { x: handle.x + handle.w / 2, y: handle.y + handle.h / 2 };
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + dx, from.y + dy, { steps: 5 });
    await page.mouse.up();
    expect(await box(app, "overlay-panel-friends")).toEqual({ x: 28, y: 48, ...expected });
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("vorn-overlay-friends-size"))) ?? "null")).toEqual(expected);
  });

  it("storage that refuses every access gives the defaults and drops the writes", async () => {
    const app = await openOverlay({ storage: "refused" });
    await shown(app);
    await settleMotion(app.page);
    await app.page.mouse.move(200, 70);
    await app.page.mouse.down();
    await app.page.mouse.move(260, 90, { steps: 3 });
    await app.page.mouse.up();
    expect(await box(app, "overlay-panel-friends")).toEqual({ x: 88, y: 68, w: 410, h: 500 });
    expect(await app.problems()).toEqual([]);
  });
});

describe("indicator", { timeout: LOADED_MACHINE_TIMEOUT_MS }, () => {
  // The logo is painted into a canvas: no <img> is left for the web engine to
  // repaint while the game runs.
  async function openPainted(size: number): Promise<PageApp> {
    const app = await harness.open({ label: "overlay-indicator", viewport: { width: size, height: size } });
    await app.page.locator("canvas.overlay-indicator-logo").waitFor();
    await app.page.waitForFunction(() => {
      const canvas = document.querySelector("canvas") as HTMLCanvasElement;
      const box = canvas.getBoundingClientRect();
      if (canvas.width !== Math.round(box.width * devicePixelRatio)) return false;
      const pixels = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
      return pixels.some((value, i) => i % 4 === 3 && value > 0);
    });
    return app;
  }

  it("draws the logo alone and lets pointer input through", async () => {
    const app = await openPainted(48);
    const logo = app.page.locator("canvas.overlay-indicator-logo");
    const geometry = await logo.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return { w: Math.round(r.width), h: Math.round(r.height), pointer: getComputedStyle(el).pointerEvents };
    });
    expect(geometry).toEqual({ w: 33, h: 33, pointer: "none" });
    expect(await app.page.locator("img").count()).toBe(0);
    expect(await app.page.getByTestId("overlay-indicator").evaluate((el) => getComputedStyle(el).pointerEvents)).toBe("none");
    expect((await app.bridge.calls()).map((call) => call.command)).toEqual([]);
    await app.page.setViewportSize({ width: 240, height: 240 });
    await keepShot(app, "overlay-indicator");
  });

  it.each([48, 240])("at %i px looks as the logo shown by an image element, and follows a new size", async (size) => {
    const app = await openPainted(size === 48 ? 240 : 48);
    // Resized to the size compared: the canvas is painted again at its new size.
    await app.page.setViewportSize({ width: size, height: size });
    await app.page.waitForFunction(() => {
      const canvas = document.querySelector("canvas") as HTMLCanvasElement;
      return canvas.width === Math.round(canvas.getBoundingClientRect().width * devicePixelRatio);
    });
    const clip = { x: 0, y: 0, width: size, height: size };
    const painted = PNG.sync.read(await app.page.screenshot({ clip, omitBackground: true }));
    await app.page.evaluate(
      () =>
        new Promise<void>((resolve) => {
          const canvas = document.querySelector("canvas") as HTMLCanvasElement;
          const img = document.createElement("img");
          img.className = canvas.className + " object-contain";
          img.onload = () => requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
          img.src = "/logo.png";
          canvas.replaceWith(img);
        }),
    );
    const shown = PNG.sync.read(await app.page.screenshot({ clip, omitBackground: true }));
    let total = 0;
    for (let i = 0; i < shown.data.length; i += 1) total += Math.abs(shown.data[i] - painted.data[i]);
    // Where the badge's box is a fraction of a pixel wide, the canvas's whole
    // pixels are stretched over it once more: a little softer at the edges
    // (about 2 of 255 on average at 48 px; none at 240 px).
    expect(total / shown.data.length).toBeLessThan(3);
  });
});
