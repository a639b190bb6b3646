// The launcher window's first frame comes from the entry document itself: the
// title bar and the boot splash are on screen, in the stored language and with
// their whole look, while the launcher's code is still held back; the
// settings round trip has gone out by then; and the launcher, once its code is
// here, takes over that very markup without a visible change.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { usePageHarness } from "./support/harness.ts";
import { holdFile } from "./support/launcher.ts";
import { TEXT_TABLES } from "./support/texts.ts";

const harness = usePageHarness();

// The nodes of the first frame, remembered in the page, and every element
// removed from the root from now on.
const watchFrame = (page: Page) =>
  page.evaluate(() => {
    const root = document.getElementById("root")!;
    const watched = window as unknown as { frameNodes: Element[]; removedFromRoot: string[] };
    watched.frameNodes = [root.querySelector("header")!, root.querySelector('[role="status"]')!];
    watched.removedFromRoot = [];
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.removedNodes) if (node instanceof Element) watched.removedFromRoot.push(node.tagName);
      }
    }).observe(root, { childList: true, subtree: true });
  });

describe("the first frame", () => {
  it.each([
    ["a fresh install", {}, "uk"],
    ["Russian stored", { locale: "ru" }, "ru"],
    ["Ukrainian stored", { locale: "uk" }, "uk"],
  ] as const)("%s: drawn before the launcher's code, then taken over as it stands", async (_name, storage, locale) => {
    const texts = TEXT_TABLES[locale];
    let releaseLauncher!: () => void;
    const { page, bridge } = await harness.open({
      storage,
      commands: { load_settings: { hold: true } },
      beforeLoad: async (page) => {
        // The launcher's code and the whole stylesheet.
        releaseLauncher = await holdFile(page, /\/assets\/(mountLauncher-[\w-]+\.js|[\w-]+\.css)$/);
      },
    });

    await page.getByRole("status").filter({ hasText: "Vornmarch Launcher" }).waitFor();
    await page.getByText(texts["app.control_node"]).waitFor();
    for (const key of ["app.window_minimize", "app.window_maximize", "app.window_close"] as const) {
      expect(await page.getByRole("button", { name: texts[key], exact: true }).count()).toBe(1);
    }
    // Only the first frame's own styles so far, and the settings asked for.
    expect(await page.evaluate(() => [...document.styleSheets].filter((sheet) => sheet.href !== null).length)).toBe(0);
    expect((await bridge.calls()).map((call) => call.command)).toEqual(["load_settings"]);
    const before = await page.screenshot();
    await watchFrame(page);

    releaseLauncher();
    // The launcher's root holds the frame's nodes once it has taken them over.
    await page.waitForFunction(() => {
      const [header] = (window as unknown as { frameNodes: Element[] }).frameNodes;
      return Object.keys(header).some((key) => key.startsWith("__reactFiber"));
    });
    expect(await page.evaluate(() => [...document.styleSheets].filter((sheet) => sheet.href !== null).length)).toBe(1);
    const after = await page.screenshot();

    expect(
      await page.evaluate(() => {
        const watched = window as unknown as { frameNodes: Element[]; removedFromRoot: string[] };
        const root = document.getElementById("root")!;
        return {
          same: watched.frameNodes[0] === root.querySelector("header") && watched.frameNodes[1] === root.querySelector('[role="status"]'),
          removed: watched.removedFromRoot,
        };
      }),
    ).toEqual({ same: true, removed: [] });
    expect(after.equals(before), "the frame looks the same with the whole stylesheet and the launcher's root").toBe(true);
    expect((await bridge.calls()).map((call) => call.command)).toEqual(["load_settings"]);

    // And the launcher goes on from there.
    await bridge.resolve("load_settings", { ram_mb: null, install_dir: null, has_settings: false });
    await page.getByText("Оберіть мову / Выберите язык").waitFor();
  });

  // With the stored settings handed at document start, the first frame is
  // already the screen they call for, with no settings call: the language
  // choice, the sign-in when nobody is stored, else the boot splash while the
  // stored session is checked.
  const SIGNED_OUT = { has_stored_user: false };
  it.each([
    ["a first launch", { load_settings: { ram_mb: null, install_dir: null, has_settings: false }, ...SIGNED_OUT }, "language"],
    ["a settings store that cannot be opened", { load_settings: {}, ...SIGNED_OUT }, "language"],
    ["settings stored, nobody signed in", { load_settings: { ram_mb: 4096, install_dir: null, has_settings: true }, ...SIGNED_OUT }, "login"],
    ["settings and a player stored", { load_settings: { ram_mb: 4096, install_dir: null, has_settings: true }, has_stored_user: true }, "boot"],
    ["settings stored, the player not told", { load_settings: { ram_mb: 4096, install_dir: null, has_settings: true } }, "boot"],
  ] as const)("%s handed at start: that screen is the first frame, taken over as it stands", async (_name, startAnswers, screen) => {
    const texts = TEXT_TABLES.uk;
    let releaseLauncher!: () => void;
    const { page, bridge } = await harness.open({
      startAnswers,
      // The stored session stays unchecked: the frame is looked at as it stands.
      commands: { auth_get_stored_user: { hold: true } },
      allowUnscripted: true,
      beforeLoad: async (page) => {
        releaseLauncher = await holdFile(page, /\/assets\/(mountLauncher-[\w-]+\.js|[\w-]+\.css)$/);
      },
    });
    const splash = page.locator('main [role="status"].panel-shell');
    const shown =
      screen === "language"
        ? page.getByText("Оберіть мову / Выберите язык")
        : screen === "login"
          ? page.getByRole("button", { name: texts["login.submit"], exact: true })
          : splash;
    await shown.waitFor();
    await page.getByText(texts["app.control_node"]).waitFor();
    expect(await splash.count(), "the boot splash only while the stored session is checked").toBe(screen === "boot" ? 1 : 0);
    expect(await bridge.calls()).toEqual([]);
    const before = await page.screenshot();
    await page.evaluate(() => {
      const root = document.getElementById("root")!;
      const watched = window as unknown as { frameNodes: Element[]; removedFromRoot: string[] };
      watched.frameNodes = [root.querySelector("header")!, root.querySelector("main")!];
      watched.removedFromRoot = [];
      new MutationObserver((records) => {
        for (const record of records) {
          for (const node of record.removedNodes) if (node instanceof Element) watched.removedFromRoot.push(node.tagName);
        }
      }).observe(root, { childList: true, subtree: true });
    });

    releaseLauncher();
    await page.waitForFunction(() => {
      const [header] = (window as unknown as { frameNodes: Element[] }).frameNodes;
      return Object.keys(header).some((key) => key.startsWith("__reactFiber"));
    });
    // Once the screen's own code is here too, the root has drawn all of it.
    await page.waitForFunction(() => {
      const main = document.querySelector("main");
      return main !== null && Object.keys(main.querySelector("button, [role=status]") ?? {}).some((key) => key.startsWith("__reactFiber"));
    });
    expect(
      await page.evaluate(() => {
        const watched = window as unknown as { frameNodes: Element[]; removedFromRoot: string[] };
        const root = document.getElementById("root")!;
        return {
          same: watched.frameNodes[0] === root.querySelector("header") && watched.frameNodes[1] === root.querySelector("main"),
          removed: watched.removedFromRoot,
        };
      }),
    ).toEqual({ same: true, removed: [] });
    expect((await page.screenshot()).equals(before), "the frame looks the same once the launcher has it").toBe(true);
    const commands = (await bridge.calls()).map((call) => call.command);
    expect(commands).not.toContain("load_settings");
    // The stored player is looked for only once no language choice is due.
    expect(commands.includes("auth_get_stored_user")).toBe(screen !== "language");
    expect(await page.locator("#username").count()).toBe(screen === "login" ? 1 : 0);
  });

  it("a document loaded again asks for the settings: the answers handed were those of the window's start", async () => {
    const { page, bridge } = await harness.open({
      startAnswers: { load_settings: { ram_mb: null, install_dir: null, has_settings: false }, has_stored_user: false },
      commands: { load_settings: { hold: true }, auth_get_stored_user: { error: "Not logged in" } },
      allowUnscripted: true,
    });
    await page.getByText("Оберіть мову / Выберите язык").waitFor();
    await page.reload();
    await page.locator('main [role="status"].panel-shell').waitFor();
    await expect.poll(async () => (await bridge.calls()).map((call) => call.command)).toContain("load_settings");
    await bridge.resolve("load_settings", { ram_mb: null, install_dir: null, has_settings: true });
    await page.getByRole("button", { name: TEXT_TABLES.uk["login.submit"], exact: true }).waitFor();
  });

  it.each([["overlay"], ["overlay-indicator"]])("%s: no frame, a transparent document from the start", async (label) => {
    let releaseOverlay!: () => void;
    const { page } = await harness.open({
      label,
      allowUnscripted: true,
      beforeLoad: async (page) => {
        releaseOverlay = await holdFile(page, /\/assets\/mountOverlay-[\w-]+\.js$/);
      },
    });
    await page.waitForFunction(() => document.readyState === "complete");
    expect(
      await page.evaluate(() => ({
        root: document.getElementById("root")?.childNodes.length,
        background: [document.documentElement.style.background, document.body.style.background],
      })),
    ).toEqual({ root: 0, background: ["transparent", "transparent"] });
    releaseOverlay();
    await page.waitForFunction(() => (document.getElementById("root")?.childElementCount ?? 0) > 0);
  });
});
