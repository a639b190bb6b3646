import { describe, expect, it } from "vitest";

import { usePageHarness } from "./support/harness.ts";

const harness = usePageHarness();

describe("roots by window label", () => {
  it("the launcher window shows the boot splash inside the text provider", async () => {
    const { page, bridge } = await harness.open({ label: "main", commands: { load_settings: { hold: true } } });
    const splash = page.getByRole("status");
    await splash.waitFor();
    expect(await splash.textContent()).toBe("Vornmarch Launcher");
    expect(await splash.evaluate((el) => el.classList.contains("panel-shell"))).toBe(true);
    expect(await page.title()).toBe("Vornmarch Launcher");
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("ru");
    expect(await page.evaluate(() => document.body.style.background)).toBe("");
    expect(await bridge.storageReads()).toContain("locale");
    expect((await bridge.calls()).map((call) => call.command)).toEqual(["load_settings"]);
  });

  it.each([["settings-preview"], [null]])("label %j draws the launcher", async (label) => {
    const { page } = await harness.open({ label, commands: { load_settings: { hold: true } } });
    await page.getByRole("status").waitFor();
    expect(await page.getByRole("status").textContent()).toBe("Vornmarch Launcher");
  });

  it("overlay-indicator draws no text provider over a transparent document", async () => {
    const { page, bridge } = await harness.open({ label: "overlay-indicator" });
    await page.waitForFunction(() => document.readyState === "complete");
    await page.getByTestId("overlay-indicator").waitFor();
    expect(await page.evaluate(() => document.getElementById("root")?.childElementCount)).toBe(1);
    expect(await page.evaluate(() => [document.documentElement.style.background, document.body.style.background]))
      .toEqual(["transparent", "transparent"]);
    expect(await bridge.storageReads()).not.toContain("locale");
  });

  it("overlay reads its language inside the text provider over a transparent document", async () => {
    const { page, bridge } = await harness.open({ label: "overlay", storage: { locale: "ru" } });
    await page.waitForFunction(() => document.readyState === "complete");
    expect(await page.evaluate(() => [document.documentElement.style.background, document.body.style.background]))
      .toEqual(["transparent", "transparent"]);
    // The overlay's code comes by a dynamic import, which may end after the load event.
    await expect.poll(() => bridge.storageReads(), { timeout: 10_000 }).toContain("locale");
  });

  it("the launcher starts with storage that refuses every access", async () => {
    const { page } = await harness.open({ storage: "refused", commands: { load_settings: { hold: true } } });
    await page.getByRole("status").waitFor();
  });
});
