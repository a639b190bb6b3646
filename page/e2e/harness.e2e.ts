// The harness's own guarantees, which the view tests rely on.
import { describe, expect, it } from "vitest";

import { siteOrigin } from "../build-config.ts";
import { usePageHarness } from "./support/harness.ts";

const harness = usePageHarness();

type Fake = { __VORN__: { invoke(c: string, a?: unknown): Promise<unknown>; listen(e: string, cb: (p: unknown) => void): Promise<() => void> } };

describe("fake bridge", () => {
  it("answers scripted values, string rejections, sequences and held calls", async () => {
    const { page, bridge } = await harness.open({
      label: "overlay-indicator",
      commands: {
        get_unread_count: { value: 3 },
        auth_get_stored_user: { error: "Not logged in" },
        list_packs: [{ error: "LAUNCHER_OUTDATED" }, { value: [] }],
        load_settings: { hold: true },
      },
    });
    const answers = await page.evaluate(async () => {
      const vorn = (window as unknown as Fake).__VORN__;
      const outcome = (p: Promise<unknown>) => p.then((value) => ({ value }), (error) => ({ error }));
      return Promise.all([
        outcome(vorn.invoke("get_unread_count", {})),
        outcome(vorn.invoke("auth_get_stored_user", {})),
        outcome(vorn.invoke("list_packs", {})),
        outcome(vorn.invoke("list_packs", {})),
        outcome(vorn.invoke("list_packs", {})),
        outcome(vorn.invoke("plugin:window|minimize", {})),
      ]);
    });
    expect(answers).toEqual([
      { value: 3 },
      { error: "Not logged in" },
      { error: "LAUNCHER_OUTDATED" },
      { value: [] },
      { value: [] },
      // The overlay windows are granted no shell operation.
      { error: "window.minimize not allowed on window overlay-indicator" },
    ]);

    const pending = page.evaluate(() => (window as unknown as Fake).__VORN__.invoke("load_settings", {}));
    expect((await bridge.waitForCall("load_settings")).command).toBe("load_settings");
    expect(await bridge.held("load_settings")).toHaveLength(1);
    await bridge.resolve("load_settings", { ram_mb: null, has_settings: true });
    expect(await pending).toEqual({ ram_mb: null, has_settings: true });
    expect((await bridge.calls("list_packs")).map((call) => call.args)).toEqual([{}, {}, {}]);
  });

  it("delivers events to current listeners only", async () => {
    const { page, bridge } = await harness.open({ label: "overlay-indicator" });
    await page.evaluate(async () => {
      const w = window as unknown as Fake & { got: unknown[]; stop: () => void };
      w.got = [];
      w.stop = await w.__VORN__.listen("launch:status", (payload) => w.got.push(payload));
    });
    expect(await bridge.listenerCount("launch:status")).toBe(1);
    expect(await bridge.emit("launch:status", { status: "running" })).toBe(1);
    await page.evaluate(() => (window as unknown as { stop: () => void }).stop());
    expect(await bridge.emit("launch:status", { status: "stopped" })).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { got: unknown[] }).got)).toEqual([{ status: "running" }]);
  });

  it("reports unscripted commands and undefined argument members", async () => {
    const app = await harness.open({ label: "overlay-indicator" });
    const error = await app.page.evaluate(() =>
      (window as unknown as Fake).__VORN__.invoke("get_dashboard", { a: undefined }).catch((e: unknown) => e),
    );
    expect(error).toBe('fake bridge: no answer scripted for "get_dashboard"');
    expect(await app.problems()).toEqual([
      'fake bridge: invoke("get_dashboard") sent the member "a" as undefined',
      'fake bridge: no answer scripted for "get_dashboard"',
    ]);
    await app.clearProblems();
  });

  it("seeds page storage once and lets the page keep what it writes across a reload", async () => {
    const { page } = await harness.open({ label: "overlay-indicator", storage: { last_pack_id: "p1" } });
    expect(await page.evaluate(() => localStorage.getItem("last_pack_id"))).toBe("p1");
    await page.evaluate(() => localStorage.setItem("last_pack_id", "p2"));
    await page.reload();
    expect(await page.evaluate(() => localStorage.getItem("last_pack_id"))).toBe("p2");
  });

  it("lets the test move the page's clock", async () => {
    const { page, clock } = await harness.open({ label: "overlay-indicator", clockStart: "2026-03-02T23:59:00+02:00" });
    await clock.pauseAt("2026-03-02T23:59:30+02:00");
    await page.evaluate(() => {
      const w = window as unknown as { fired: boolean };
      w.fired = false;
      setTimeout(() => (w.fired = true), 60_000);
    });
    await clock.runFor(59_000);
    expect(await page.evaluate(() => (window as unknown as { fired: boolean }).fired)).toBe(false);
    await clock.runFor(1_000);
    expect(await page.evaluate(() => (window as unknown as { fired: boolean }).fired)).toBe(true);
    expect(await page.evaluate(() => new Date().toISOString())).toBe("2026-03-02T22:00:30.000Z");
  });
});

describe("guards", () => {
  it("reports console errors and page errors", async () => {
    const app = await harness.open({ label: "overlay-indicator" });
    await app.page.evaluate(() => {
      console.error("boom");
      queueMicrotask(() => {
        throw new Error("thrown later");
      });
    });
    await expect.poll(() => app.problems()).toEqual(
      expect.arrayContaining(["console error: boom", expect.stringContaining("page error: thrown later")]),
    );
    await app.clearProblems();
  });

  it("enforces the release security policy", async () => {
    const app = await harness.open({ label: "overlay-indicator" });
    const ran = await app.page.evaluate(async (site) => {
      const image = new Image();
      image.src = "https://images.not-allowed.invalid/pixel.png";
      document.body.append(image);
      const script = document.createElement("script");
      script.textContent = "window.inlineRan = true";
      document.body.append(script);
      await fetch(`${site}/api/v1/packs/`).catch(() => undefined);
      return (window as unknown as { inlineRan?: boolean }).inlineRan === true;
    }, siteOrigin());
    expect(ran).toBe(false);
    await expect
      .poll(async () => (await app.problems()).filter((p) => p.startsWith("security policy violation")).sort())
      .toEqual([
        `security policy violation: connect-src blocked ${siteOrigin()}/api/v1/packs/`,
        "security policy violation: img-src blocked https://images.not-allowed.invalid/pixel.png",
        "security policy violation: script-src-elem blocked inline",
      ]);
    expect(app.externalRequests()).toEqual([]);
    await app.clearProblems();
  });

  it("answers the skin-texture host and the product site with local images", async () => {
    const app = await harness.open({ label: "overlay-indicator" });
    const sizes = await app.page.evaluate((site) =>
      Promise.all(
        ["https://textures.minecraft.net/texture/abc", `${site}/media/news.png`].map(
          (src) =>
            new Promise<string>((resolve) => {
              const image = new Image();
              image.onload = () => resolve(`${image.naturalWidth}x${image.naturalHeight}`);
              image.onerror = () => resolve("error");
              image.src = src;
            }),
        ),
      ),
    siteOrigin());
    expect(sizes).toEqual(["64x64", "48x48"]);
    expect(app.externalRequests().map((r) => r.answered)).toEqual([true, true]);
  });
});
