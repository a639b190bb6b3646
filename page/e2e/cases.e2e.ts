// The overlay's cases panel: the context, the server choice, one opening per
// press with its own key, the balance after it and the reel coming to rest on
// the reward the service granted.
import { describe, expect, it } from "vitest";

import { usePageHarness, type OpenOptions, type PageApp } from "./support/harness.ts";
import { keepShot, pauseClock, settleMotion } from "./support/launcher.ts";
import { CONTEXT, LOADED_MACHINE_TIMEOUT_MS, opening, overlayScripts, signal } from "./support/overlay.ts";
import { siteOrigin } from "../build-config.ts";
import { TEXT_TABLES } from "./support/texts.ts";

const harness = usePageHarness();
const { uk } = TEXT_TABLES;

const UUID_KEY = /^overlay_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// The cases panel open, in a window it fits.
async function openCases(options: OpenOptions = {}): Promise<PageApp> {
  const app = await harness.open({
    label: "overlay",
    viewport: { width: 1280, height: 720 },
    storage: { "vorn-overlay-cases-pos": '{"x":300,"y":20}' },
    ...options,
    commands: overlayScripts(options.commands),
  });
  await signal(app.page, true);
  await app.page.getByTestId("overlay-dock-cases").click();
  await app.page.getByTestId("overlay-panel-cases").waitFor();
  return app;
}

const openButton = (app: PageApp) => app.page.getByTestId("case-open");
const text = async (app: PageApp, testId: string) => (await app.page.getByTestId(testId).textContent()) ?? "";

describe("cases panel", { timeout: LOADED_MACHINE_TIMEOUT_MS }, () => {
  it("shows the loading ring until the context comes, then the cases with the active pack's server chosen", async () => {
    const app = await openCases({ commands: { get_cases_overlay: { hold: true } } });
    const { page, bridge } = app;
    await page.getByTestId("cases-loading").waitFor();
    expect(await text(app, "overlay-panel-cases-meta")).toBe(uk["overlay.cases_loading"]);
    await bridge.resolve("get_cases_overlay", CONTEXT);

    await page.getByTestId("case-detail").waitFor();
    expect(await text(app, "overlay-panel-cases-meta")).toBe(`${uk["overlay.cases_balance"]}: 400 · Magic`);
    expect(await page.getByTestId("case-list-item").allTextContents()).toEqual([
      `CКейс case-a uk150 гір`,
      `CКейс case-b uk900 гір`,
    ]);
    expect(await text(app, "case-name")).toBe("Кейс case-a uk");
    expect(await page.getByTestId("case-server").inputValue()).toBe("p-mag");
    expect(await page.getByTestId("case-rewards").innerText()).toContain("RARE · 70%");
    expect(await page.getByTestId("case-rewards").innerText()).toContain("LEGENDARY · 2.5%");
    expect(await page.getByTestId("case-rewards").locator("img").getAttribute("src")).toBe(`${siteOrigin()}/rewards/crown.png`);
    expect(await page.getByTestId("case-recent-row").allTextContents()).toEqual(["Меч\u2726RARE"]);
    expect(await openButton(app).isEnabled()).toBe(true);
    expect(await text(app, "case-open")).toBe(uk["overlay.cases_open"]);
    await page.getByText(uk["overlay.cases_reel_ready"]).first().waitFor();

    // A case without servers and above the balance cannot be opened.
    await page.getByTestId("case-list-item").nth(1).click();
    expect(await text(app, "case-name")).toBe("Кейс case-b uk");
    expect(await page.getByTestId("case-server").locator("option").evaluateAll((list) => list.map((o) => [(o as HTMLOptionElement).value, o.textContent])))
      .toEqual([["", uk["overlay.cases_select_server"]]]);
    expect(await openButton(app).isDisabled()).toBe(true);
  });

  it("a context without cases shows the empty state", async () => {
    const app = await openCases({ commands: { get_cases_overlay: { value: { ...CONTEXT, cases: [], active_pack_name: null } } } });
    await app.page.getByTestId("cases-empty").waitFor();
    expect(await text(app, "cases-empty")).toBe(`C${uk["overlay.cases_empty"]}`);
    expect(await text(app, "overlay-panel-cases-meta")).toBe(`${uk["overlay.cases_balance"]}: 400 · ${uk["overlay.cases_select_server"]}`);
  });

  it("opens a case once per press with its own key; the balance drops at once and the reel lands on the won reward", async () => {
    const after = { ...CONTEXT, balance: 250, recent_openings: [opening("op-1"), ...CONTEXT.recent_openings] };
    const app = await openCases({
      commands: { open_case: { hold: true }, get_cases_overlay: [{ value: CONTEXT }, { value: after }] },
    });
    const { page, bridge, clock } = app;
    await page.getByTestId("case-detail").waitFor();
    await page.getByTestId("case-server").selectOption("p-ind");
    await settleMotion(page);
    await pauseClock(app);

    await openButton(app).click();
    await bridge.waitForCall("open_case");
    expect(await text(app, "case-open")).toBe(uk["overlay.cases_waiting_backend"]);
    expect(await openButton(app).isDisabled()).toBe(true);
    await openButton(app).click({ force: true });
    const [call] = await bridge.calls("open_case");
    expect(Object.keys(call.args)).toEqual(["caseId", "packId", "idempotencyKey"]);
    expect(call.args).toMatchObject({ caseId: "case-a", packId: "p-ind" });
    expect(call.args.idempotencyKey).toMatch(UUID_KEY);

    await bridge.resolve("open_case", opening("op-1"));
    await page.getByTestId("reel-strip").waitFor();
    expect(await text(app, "overlay-dock-cases-sub")).toBe("250");
    expect(await text(app, "case-open")).toBe(uk["overlay.cases_spinning"]);
    expect(await text(app, "reel-caption")).toBe(uk["overlay.cases_spinning"]);
    expect((await page.getByTestId("case-recent-row").allTextContents())[0]).toBe("Корона <b>Vorn</b>\u2605LEGE");
    await bridge.waitForCall("get_cases_overlay", 2);
    expect(await bridge.calls("open_case")).toHaveLength(1);
    expect(await page.getByTestId("reel-card").count()).toBe(56);

    await clock.runFor(5_000);
    expect(await page.getByTestId("case-reel").getAttribute("data-status")).toBe("spinning");
    await clock.runFor(600);
    await page.getByTestId("case-result").waitFor();
    expect(await page.getByTestId("case-reel").getAttribute("data-status")).toBe("done");
    expect(await text(app, "reel-caption")).toBe("VornDrop v1");
    expect(await text(app, "case-result-title")).toBe("Корона <b>Vorn</b>");
    expect(await page.getByTestId("case-result").innerText()).toContain(uk["overlay.cases_status"].replace("{0}", "granted"));
    await clock.runFor(500);

    // The centre marker lies on the won card, 12 px left of its centre.
    const landing = await page.evaluate(() => {
      const rect = (id: string) => document.querySelector(id)!.getBoundingClientRect();
      const marker = rect("[data-testid=reel-marker]");
      const won = rect("[data-testid=reel-card][data-win=true]");
      const reel = document.querySelector("[data-testid=case-reel]")!;
      return {
        centre: marker.x + marker.width / 2,
        wonLeft: won.x,
        wonRight: won.right,
        wonCentre: won.x + won.width / 2,
        reelCentre: reel.getBoundingClientRect().x + reel.clientLeft + reel.clientWidth / 2,
        wonIndex: Array.from(document.querySelectorAll("[data-testid=reel-card]")).findIndex((card) => card.getAttribute("data-win") === "true"),
        wonText: document.querySelector("[data-testid=reel-card][data-win=true]")!.textContent,
      };
    });
    expect(landing.wonIndex).toBe(44);
    expect(landing.wonText).toBe("\u2605Корона <b>Vorn</b>LEGENDARY");
    expect(Math.abs(landing.centre - landing.reelCentre)).toBeLessThan(1);
    expect(landing.wonLeft).toBeLessThan(landing.centre);
    expect(landing.wonRight).toBeGreaterThan(landing.centre);
    expect(Math.round(landing.wonCentre - landing.reelCentre)).toBe(12);

    // The context fetched after the opening replaced the panel's copy.
    expect(await text(app, "overlay-panel-cases-meta")).toBe(`${uk["overlay.cases_balance"]}: 250 · Magic`);
    await keepShot(app, "overlay-cases-result");

    // The next press makes a new key.
    await bridge.script("open_case", { value: opening("op-2", { balance_after: 100 }) });
    await openButton(app).click();
    await bridge.waitForCall("open_case", 2);
    const keys = (await bridge.calls("open_case")).map((entry) => entry.args.idempotencyKey);
    expect(keys[1]).toMatch(UUID_KEY);
    expect(keys[1]).not.toBe(keys[0]);
  });

  it("a failed opening shows the error text, keeps the balance and lets the player try again", async () => {
    const app = await openCases({
      commands: { open_case: [{ error: "Failed to open case (409): Not enough giros" }, { hold: true }] },
    });
    const { page, bridge } = app;
    await page.getByTestId("case-detail").waitFor();
    await openButton(app).click();
    await page.getByTestId("case-error").waitFor();
    expect(await text(app, "case-error")).toBe(uk["overlay.cases_error"]);
    expect(await page.getByTestId("case-reel").getAttribute("data-status")).toBe("idle");
    expect(await text(app, "overlay-dock-cases-sub")).toBe("400");
    expect(await openButton(app).isEnabled()).toBe(true);
    expect(await text(app, "case-open")).toBe(uk["overlay.cases_open"]);
    expect(await bridge.calls("get_cases_overlay")).toHaveLength(1);

    // The next press clears the error.
    await openButton(app).click();
    await bridge.waitForCall("open_case", 2);
    await page.getByTestId("case-error").waitFor({ state: "detached" });
  });

  // A window the backend has hidden runs no motions, so a panel that left
  // with the hide never finishes its exit; the paused clock stands for that.
  it.each([
    ["a hide by the backend", async (app: PageApp) => signal(app.page, false)],
    ["Escape", async (app: PageApp) => {
      await app.page.keyboard.press("Escape");
      await signal(app.page, false);
    }],
  ])("after %s the next showing draws the cases panel afresh: no old reel or result", async (_name, hide) => {
    const app = await openCases({ commands: { open_case: { value: opening("op-1") } } });
    const { page, clock } = app;
    await page.getByTestId("case-detail").waitFor();
    await settleMotion(page);
    await pauseClock(app);
    await openButton(app).click();
    await page.getByTestId("reel-strip").waitFor();
    await clock.runFor(5_600);
    await page.getByTestId("case-result").waitFor();

    await hide(app);
    await signal(page, true);
    await page.getByTestId("overlay-dock").waitFor();
    expect(await page.getByTestId("overlay-panel-cases").count()).toBe(1);
    expect(await page.getByTestId("overlay-panel-friends").count()).toBe(1);
    expect(await page.getByTestId("case-result").count()).toBe(0);
    expect(await page.getByTestId("reel-strip").count()).toBe(0);
    expect(await page.getByTestId("case-reel").getAttribute("data-status")).toBe("idle");
    expect(await text(app, "case-name")).toBe("Кейс case-a uk");
    expect(await text(app, "case-open")).toBe(uk["overlay.cases_open"]);
  });

  it("a case whose servers are gone cannot be opened with the pack id held from before", async () => {
    const withServer = { ...CONTEXT, cases: [CONTEXT.cases[0], { ...CONTEXT.cases[1], price_giros: 150, servers: [CONTEXT.cases[0].servers[0]] }] };
    const withoutServer = { ...CONTEXT, cases: [CONTEXT.cases[0], { ...CONTEXT.cases[1], price_giros: 150, servers: [] }] };
    const app = await openCases({ commands: { get_cases_overlay: [{ value: withServer }, { value: withoutServer }] } });
    const { page, bridge, clock } = app;
    await page.getByTestId("case-detail").waitFor();
    await page.getByTestId("case-list-item").nth(1).click();
    expect(await page.getByTestId("case-server").inputValue()).toBe("p-ind");
    expect(await openButton(app).isEnabled()).toBe(true);

    // The next poll lists the case without servers.
    await pauseClock(app);
    await clock.runFor(30_000);
    await bridge.waitForCall("get_cases_overlay", 2);
    await page.getByTestId("case-server").locator("option", { hasText: uk["overlay.cases_select_server"] }).waitFor({ state: "attached" });
    expect(await page.getByTestId("case-server").inputValue()).toBe("");
    expect(await openButton(app).isDisabled()).toBe(true);
    await openButton(app).click({ force: true });
    expect(await bridge.calls("open_case")).toHaveLength(0);
  });

  it("a reward icon that fails to load leaves an empty icon of its size, not a broken picture", async () => {
    const gone = { ...CONTEXT.cases[0], rewards: CONTEXT.cases[0].rewards.map((reward) => ({ ...reward, icon: "/rewards/gone.png" })) };
    const app = await openCases({
      commands: { get_cases_overlay: { value: { ...CONTEXT, cases: [gone] } } },
      beforeLoad: async (page) => {
        await page.route("**/rewards/gone.png", (route) => route.abort());
      },
    });
    const rewards = app.page.getByTestId("case-rewards");
    await rewards.locator("[data-testid=reward-icon-image][data-failed=true]").nth(1).waitFor();
    expect(await rewards.locator("img").count()).toBe(0);
    expect(await rewards.getByTestId("reward-icon-image").evaluateAll((icons) => icons.map((el) => [el.clientWidth, el.clientHeight]))).toEqual([
      [22, 22],
      [22, 22],
    ]);
    const problems = await app.problems();
    expect(problems.every((problem) => /Failed to load resource/.test(problem)), problems.join("\n")).toBe(true);
    await app.clearProblems();
  });

  // Where the part lies against what shows of the detail column, in CSS px:
  // above it (negative) or below it (positive) by that much; 0 when whole inside.
  const outOfView = (app: PageApp, testId: string) =>
    app.page.getByTestId("case-detail").evaluate((box, id) => {
      const part = box.querySelector(`[data-testid=${id}]`)!.getBoundingClientRect();
      const view = box.getBoundingClientRect();
      if (part.top < view.top - 0.5) return part.top - view.top;
      return part.bottom > view.bottom + 0.5 ? part.bottom - view.bottom : 0;
    }, testId);

  // Game windows from small to large, the panel at its default (clamped)
  // size or at the smallest size a player can make it.
  const WINDOWS: [string, { width: number; height: number }, Record<string, string>][] = [
    ["the demo game's window", { width: 798, height: 575 }, {}],
    ["a short window", { width: 800, height: 420 }, {}],
    ["a small window", { width: 640, height: 360 }, {}],
    ["a large window, the smallest panel", { width: 1280, height: 720 }, { "vorn-overlay-cases-size": '{"w":620,"h":460}' }],
    ["a large window", { width: 1920, height: 1080 }, {}],
  ];
  it.each((["uk", "ru"] as const).flatMap((locale) => WINDOWS.map(([name, viewport, storage]) => [locale, name, viewport, storage] as const)))(
    "%s, %s: a spin brings the reel into view and its end the result",
    async (locale, _name, viewport, storage) => {
      const app = await openCases({ viewport, storage: { locale, ...storage }, commands: { open_case: { hold: true } } });
      const { page, bridge, clock } = app;
      await page.getByTestId("case-detail").waitFor();
      await settleMotion(page);
      await pauseClock(app);
      await openButton(app).click();
      await bridge.resolve("open_case", opening("op-1"));
      await page.getByTestId("reel-strip").waitFor();
      expect(await outOfView(app, "case-reel"), "the reel while it spins").toBe(0);
      await clock.runFor(5_600);
      await page.getByTestId("case-result").waitFor();
      await clock.runFor(500);
      await settleMotion(page);
      expect(await outOfView(app, "case-result"), "the result").toBe(0);
      await keepShot(app, `overlay-cases-result-${locale}-${viewport.width}x${viewport.height}${storage["vorn-overlay-cases-size"] ? "-smallest" : ""}`);
    },
  );

  it("a balance below the price keeps the button disabled", async () => {
    const app = await openCases({ commands: { get_cases_overlay: { value: { ...CONTEXT, balance: 149 } } } });
    await app.page.getByTestId("case-detail").waitFor();
    expect(await openButton(app).isDisabled()).toBe(true);
    await openButton(app).click({ force: true });
    expect(await app.bridge.calls("open_case")).toHaveLength(0);
  });
});
