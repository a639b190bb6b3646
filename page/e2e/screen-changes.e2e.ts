// The launcher window's main area from the boot splash to the signed-in views:
// every drawn frame shows a screen, never the bare backdrop, and a screen
// whose code is still on its way does not come yet: the one before it stays.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { usePageHarness } from "./support/harness.ts";
import { PLAYER, pack, signedOutScripts } from "./support/launcher.ts";
import { TEXT_TABLES } from "./support/texts.ts";

const harness = usePageHarness();
const { uk } = TEXT_TABLES;

// From now on, at every animation frame: how strongly the most visible screen
// of the main area is drawn (its own opacity times its ancestors'), and its
// text. The screens are the main area's direct children.
const sampleFrames = (page: Page) =>
  page.evaluate(() => {
    const samples: { strongest: number; layers: number; text: string }[] = [];
    (window as unknown as { screenSamples: typeof samples }).screenSamples = samples;
    const shown = (element: Element) => {
      let opacity = 1;
      for (let node: Element | null = element; node && node !== document.body; node = node.parentElement) {
        opacity *= Number.parseFloat(getComputedStyle(node).opacity);
      }
      return opacity;
    };
    const look = () => {
      const layers = [...(document.querySelector("main")?.children ?? [])];
      let strongest = 0;
      let text = "";
      for (const layer of layers) {
        const opacity = shown(layer);
        if (opacity > strongest) {
          strongest = opacity;
          text = (layer as HTMLElement).innerText.trim().slice(0, 40);
        }
      }
      samples.push({ strongest, layers: layers.length, text });
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });

const samplesOf = (page: Page) =>
  page.evaluate(() => (window as unknown as { screenSamples: { strongest: number; layers: number; text: string }[] }).screenSamples);

describe("changes of screen", () => {
  it("from the boot splash to the dashboard no frame shows the bare backdrop", async () => {
    const { page, bridge } = await harness.open({
      commands: signedOutScripts({
        load_settings: { hold: true },
        auth_get_stored_user: { error: "Not logged in" },
        auth_login: { value: PLAYER },
        mark_settings_initialized: { value: null },
        list_packs: { value: [pack("a")] },
      }),
    });
    await page.getByRole("status").filter({ hasText: "Vornmarch Launcher" }).waitFor();
    await sampleFrames(page);
    await bridge.resolve("load_settings", { ram_mb: null, install_dir: null, has_settings: false });
    await page.getByRole("button", { name: /Українська/ }).click();
    await page.locator("#username").fill("Ann");
    await page.locator("#password").fill("secret");
    await page.getByRole("button", { name: uk["login.submit"] }).click();
    await page.getByTestId("dashboard").waitFor();
    await page.getByRole("button", { name: uk["login.submit"] }).waitFor({ state: "detached" });
    const samples = await samplesOf(page);
    expect(samples.length).toBeGreaterThan(10);
    // Some screen is drawn at least this strongly in every frame (a leaving
    // one fades out above the coming one, which fades in from the start).
    const weakest = Math.min(...samples.map((sample) => sample.strongest));
    expect(weakest).toBeGreaterThan(0.3);
    expect(samples.every((sample) => sample.text.length > 0)).toBe(true);
  });

  it("after a successful sign-in the form stays, busy, until the signed-in screen's code is here", async () => {
    let release!: () => void;
    const { page, bridge } = await harness.open({
      commands: signedOutScripts({
        auth_get_stored_user: { error: "Not logged in" },
        auth_login: { value: PLAYER },
        list_packs: { value: [pack("a")] },
      }),
      beforeLoad: async (page) => {
        const released = new Promise<void>((resolve) => (release = resolve));
        await page.route(
          (url) => /\/assets\/HomeView-[\w-]+\.js$/.test(url.pathname),
          async (route) => {
            await released;
            await route.continue();
          },
        );
      },
    });
    await page.locator("#username").fill("Ann");
    await page.locator("#password").fill("secret");
    const submit = page.getByRole("button", { name: uk["login.submit"] });
    await submit.click();
    await bridge.waitForCall("list_packs");
    await expect.poll(() => submit.isDisabled()).toBe(true);
    expect(await page.getByRole("navigation").count()).toBe(0);
    release();
    await page.getByTestId("dashboard").waitFor();
    await submit.waitFor({ state: "detached" });
  });

  it.each([
    ["the sign-in screen's", /\/assets\/LoginScreen-[\w-]+\.js$/, { error: "Not logged in" }, "login-screen"],
    ["the dashboard's", /\/assets\/DashboardView-[\w-]+\.js$/, { value: PLAYER }, "dashboard"],
  ] as const)("with %s code held back, the screen before it stays until the code comes", async (_name, file, stored, shown) => {
    let release!: () => void;
    const { page, bridge } = await harness.open({
      commands: signedOutScripts({ auth_get_stored_user: stored, list_packs: { value: [pack("a")] } }),
      beforeLoad: async (page) => {
        const released = new Promise<void>((resolve) => (release = resolve));
        await page.route(
          (url) => file.test(url.pathname),
          async (route) => {
            await released;
            await route.continue();
          },
        );
      },
    });
    if (shown === "login-screen") {
      // The boot splash stays, as the sign-in screen's stand-in.
      await page.locator("main").getByRole("status").filter({ hasText: "Vornmarch Launcher" }).waitFor();
      await page.waitForFunction(() => document.querySelectorAll("main > *").length === 1);
      expect(await page.locator("#username").count()).toBe(0);
      release();
      await page.locator("#username").waitFor();
    } else {
      // The stored player is known (its packs are asked for), yet the boot
      // splash stays and no part of the signed-in screen shows, nor the
      // sign-in form.
      await bridge.waitForCall("list_packs");
      await page.locator("main").getByRole("status").filter({ hasText: "Vornmarch Launcher" }).waitFor();
      expect(await page.locator("#username").count()).toBe(0);
      expect(await page.getByRole("navigation").count()).toBe(0);
      expect(await page.getByTestId("view-loading").count()).toBe(0);
      release();
      await page.getByTestId("dashboard").waitFor();
    }
  });
});
