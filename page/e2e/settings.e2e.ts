// The settings view: apply and revert of memory and folder, a failed save at
// every width, the hotkey recorder and its apply, the optimistic indicator
// switch, and the layout at the three widths in both languages.
import { describe, expect, it } from "vitest";

import type { Answer } from "./support/harness.ts";
import { usePageHarness, type PageApp } from "./support/harness.ts";
import type { Page } from "playwright-core";

import { keepShot, pack, pauseClock, settleMotion, showView, signedInScripts } from "./support/launcher.ts";
import { TEXT_TABLES } from "./support/texts.ts";

const harness = usePageHarness();
const { uk, ru } = TEXT_TABLES;
const DEFAULT_DIR = "/home/ann/.local/share/vornmarch";
const WIDTHS = [900, 1100, 1366] as const;

async function openSettings(overrides: Record<string, Answer | Answer[]> = {}, options: { width?: number; locale?: "uk" | "ru" } = {}) {
  const texts = options.locale === "ru" ? ru : uk;
  const app = await harness.open({
    viewport: { width: options.width ?? 1366, height: 820 },
    storage: options.locale ? { locale: options.locale } : undefined,
    commands: signedInScripts([pack("a")], {
      save_settings: { value: null },
      set_overlay_hotkey: { value: null },
      set_overlay_indicator_enabled: { value: null },
      ...overrides,
    }),
  });
  await showView(app.page, "nav.settings", options.locale);
  await app.page.getByRole("heading", { name: texts["settings.title"] }).waitFor();
  await app.bridge.waitForCall("get_app_version");
  return app;
}

// The labels of the settings view that reach past their control or past a
// box that clips them: each text's own rectangles against the nearest
// button, switch or field around it and against every box with hidden
// overflow on the way there (a scrolling area is no such box: what it
// scrolls away is not cut).
async function overflowingLabels(page: Page): Promise<string[]> {
  return page.getByTestId("settings-view").evaluate((root) => {
    const out: string[] = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent?.trim() ?? "";
      const parent = node.parentElement;
      if (!text || !parent || !parent.checkVisibility({ visibilityProperty: true, opacityProperty: false })) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const rects = Array.from(range.getClientRects()).filter((r) => r.width > 0);
      for (let up: HTMLElement | null = parent; up && up !== root; up = up.parentElement) {
        const style = getComputedStyle(up);
        const control = up.matches("button, select, input, label, [role=switch], [role=alert]");
        if (!control && style.overflowX !== "hidden" && style.overflowX !== "clip") continue;
        const box = up.getBoundingClientRect();
        const left = box.left + up.clientLeft - 0.5;
        const top = box.top + up.clientTop - 0.5;
        const right = left + up.clientWidth + 1;
        const bottom = top + up.clientHeight + 1;
        if (rects.some((r) => r.left < left || r.right > right || r.top < top || r.bottom > bottom) || up.scrollWidth > up.clientWidth + 1) {
          out.push(`"${text}" past ${up.tagName.toLowerCase()}.${up.className.split(" ").slice(0, 3).join(".")}`);
          break;
        }
        if (control) break;
      }
    }
    return out;
  });
}

const view = (app: PageApp) => app.page.getByTestId("settings-view");
const button = (app: PageApp, name: string) => view(app).getByRole("button", { name, exact: true });
const statusText = (app: PageApp) => app.page.getByTestId("settings-status").textContent();

// Each test opens a signed-in window first, which takes a while on a busy machine.
describe("the settings view", { timeout: 90_000 }, () => {
  it("applies memory and folder together through save_settings and reverts an edit", async () => {
    const app = await openSettings();
    const { page, bridge } = app;
    expect(await statusText(app)).toBe(uk["settings.status_ready"]);
    expect(await button(app, uk["settings.apply_changes"]).isDisabled()).toBe(true);
    expect(await button(app, uk["settings.revert_changes"]).isDisabled()).toBe(true);
    expect(await page.getByTestId("settings-folder").textContent()).toBe(DEFAULT_DIR);

    // A preset, then back to the held value: nothing is dirty again.
    await page.getByRole("button", { name: new RegExp(uk["settings.memory_heavy"]) }).click();
    expect(await statusText(app)).toBe(uk["settings.status_unsaved"]);
    await page.getByRole("button", { name: new RegExp(uk["settings.memory_balanced"]) }).click();
    expect(await statusText(app)).toBe(uk["settings.status_ready"]);

    await page.getByRole("button", { name: new RegExp(uk["settings.memory_heavy"]) }).click();
    await button(app, uk["settings.revert_changes"]).click();
    expect(await page.getByTestId("settings-allocated").textContent()).toBe("4096 MB");
    expect(await button(app, uk["settings.apply_changes"]).isDisabled()).toBe(true);

    // The folder picker opens at the folder shown, and its answer becomes
    // the edited folder; cancelled, it keeps that folder and opens there
    // the next time.
    await bridge.script("plugin:dialog|open", [{ value: "/srv/games" }, { value: null }]);
    await button(app, uk["settings.browse"]).click();
    await page.getByTestId("settings-folder").filter({ hasText: "/srv/games" }).waitFor();
    await button(app, uk["settings.browse"]).click();
    expect(await page.getByTestId("settings-folder").textContent()).toBe("/srv/games");
    await page.getByRole("slider", { name: uk["settings.game_ram"] }).fill("8192");
    expect(await statusText(app)).toBe(uk["settings.status_unsaved"]);

    await pauseClock(app);
    await button(app, uk["settings.apply_changes"]).click();
    const call = await bridge.waitForCall("save_settings");
    expect(call.args).toEqual({ ramMb: 8192, installDir: "/srv/games" });
    await expect(bridge.calls("plugin:dialog|open")).resolves.toEqual(
      [DEFAULT_DIR, "/srv/games"].map((defaultPath) =>
        expect.objectContaining({ args: { directory: true, title: uk["settings.select_folder"], defaultPath } }),
      ),
    );
    await button(app, uk["settings.saved"]).waitFor();
    expect(await statusText(app)).toBe(uk["settings.status_saved"]);
    await app.clock.runFor(2300);
    await button(app, uk["settings.apply_changes"]).waitFor();
    expect(await statusText(app)).toBe(uk["settings.status_ready"]);

    // The play page holds the new memory.
    await showView(page, "nav.home");
    await page.getByText("8192 MB").first().waitFor();
  });

  it("applying with a blank folder stores the default folder", async () => {
    const app = await openSettings({ load_settings: { value: { ram_mb: 4096, install_dir: "/old", has_settings: true } } });
    await app.page.getByTestId("settings-folder").filter({ hasText: "/old" }).waitFor();
    await button(app, uk["settings.use_default"]).click();
    await button(app, uk["settings.apply_changes"]).click();
    expect((await app.bridge.waitForCall("save_settings")).args).toEqual({ ramMb: 4096, installDir: DEFAULT_DIR });
    await button(app, uk["settings.saved"]).waitFor();
    expect(await view(app).getByText(uk["settings.saved_badge"], { exact: true }).count()).toBe(1);
  });

  for (const width of WIDTHS) {
    it(`shows a failed save at ${width} px and counts the memory as saved only after success`, async () => {
      const app = await openSettings({ save_settings: [{ error: "Save error: disk full" }, { value: null }] }, { width });
      const { page, bridge } = app;
      await page.getByRole("button", { name: new RegExp(uk["settings.memory_heavy"]) }).click();
      await button(app, uk["settings.apply_changes"]).click();
      const alert = page.getByTestId("settings-save-error");
      await alert.waitFor();
      expect(await alert.textContent()).toBe("Save error: disk full");
      expect(await alert.isVisible()).toBe(true);
      expect(await statusText(app)).toBe(uk["settings.status_unsaved"]);
      expect(await page.getByTestId("settings-allocated").textContent()).toBe("6144 MB");
      expect(await button(app, uk["settings.apply_changes"]).isEnabled()).toBe(true);
      await keepShot(app, `settings-save-error-${width}`);

      // Retried with the same values; the error goes.
      await button(app, uk["settings.apply_changes"]).click();
      await button(app, uk["settings.saved"]).waitFor();
      await expect(bridge.calls("save_settings").then((calls) => calls.map((c) => c.args))).resolves.toEqual([
        { ramMb: 6144, installDir: DEFAULT_DIR },
        { ramMb: 6144, installDir: DEFAULT_DIR },
      ]);
      expect(await page.getByTestId("settings-save-error").count()).toBe(0);
    });
  }

  it("a known failure text shows the table's message", async () => {
    const app = await openSettings({ save_settings: { error: "Network error: down" } });
    await app.page.getByRole("button", { name: new RegExp(uk["settings.memory_heavy"]) }).click();
    await button(app, uk["settings.apply_changes"]).click();
    await app.page.getByTestId("settings-save-error").filter({ hasText: uk["error.network"] }).waitFor();
  });

  // The refusal names the folder, so it is shown whole under the folder at
  // every width, and goes once another folder is chosen.
  for (const [width, locale] of [[900, "uk"], [1366, "ru"]] as const) {
    it(`shows a refused install folder under the folder at ${width} px (${locale})`, async () => {
      const texts = locale === "ru" ? ru : uk;
      const folder = `/home/ann/Ігри: Ворн "тест" (${"довга назва ".repeat(3).trim()})`;
      const refusal = `Install folder refused: ${folder} (Java cannot run from a folder whose path holds ":")`;
      const app = await openSettings({ save_settings: { error: refusal } }, { width, locale });
      const { page, bridge } = app;
      await bridge.script("plugin:dialog|open", { value: folder });
      await button(app, texts["settings.browse"]).click();
      await page.getByTestId("settings-folder").filter({ hasText: folder }).waitFor();
      await button(app, texts["settings.apply_changes"]).click();
      expect((await bridge.waitForCall("save_settings")).args).toEqual({ ramMb: 4096, installDir: folder });

      const alert = page.getByTestId("settings-folder-error");
      await alert.waitFor();
      expect(await alert.textContent()).toBe(texts["error.install_dir_separator"].replace("{0}", folder).replace("{1}", ":"));
      expect(await page.getByTestId("settings-save-error").count()).toBe(0);
      expect(await statusText(app)).toBe(texts["settings.status_unsaved"]);
      await settleMotion(page);
      expect(await overflowingLabels(page)).toEqual([]);
      await keepShot(app, `settings-folder-refused-${locale}-${width}`);

      await button(app, texts["settings.use_default"]).click();
      await page.getByTestId("settings-folder").filter({ hasText: DEFAULT_DIR }).waitFor();
      expect(await alert.count()).toBe(0);
    });
  }

  it("records a hotkey by physical keys, keeps it pending after a failed apply and applies it on retry", async () => {
    const app = await openSettings({
      set_overlay_hotkey: [{ error: "Hotkey registration failed: grabbed by another program" }, { value: null }],
    });
    const { page, bridge } = app;
    const shown = page.getByTestId("settings-hotkey");
    expect(await shown.textContent()).toBe("Shift + Tab");
    expect(await button(app, uk["settings.apply_hotkey"]).isDisabled()).toBe(true);

    await button(app, uk["settings.record_hotkey"]).click();
    expect(await shown.textContent()).toBe(uk["settings.hotkey_recording"]);
    await page.keyboard.press("KeyA");
    await page.getByText(uk["settings.hotkey_error"]).waitFor();
    await page.keyboard.press("Shift");
    expect(await shown.textContent()).toBe(uk["settings.hotkey_recording"]);
    await page.keyboard.press("Escape");
    expect(await shown.textContent()).toBe("Shift + Tab");
    expect(await page.getByText(uk["settings.hotkey_error"]).count()).toBe(0);

    await button(app, uk["settings.record_hotkey"]).click();
    await page.keyboard.press("Control+Shift+KeyO");
    expect(await shown.textContent()).toBe("Ctrl + Shift + O");
    await page.getByText(uk["settings.pending_hotkey"]).waitFor();

    await button(app, uk["settings.apply_hotkey"]).click();
    expect((await bridge.waitForCall("set_overlay_hotkey")).args).toEqual({ shortcut: "Ctrl+Shift+O" });
    await page.getByText(uk["settings.hotkey_error"]).waitFor();
    expect(await shown.textContent()).toBe("Ctrl + Shift + O");
    await page.getByText(uk["settings.pending_hotkey"]).waitFor();
    expect(await button(app, uk["settings.apply_hotkey"]).isEnabled()).toBe(true);

    await pauseClock(app);
    await button(app, uk["settings.apply_hotkey"]).click();
    await button(app, uk["settings.hotkey_saved"]).waitFor();
    expect(await page.getByText(uk["settings.hotkey_error"]).count()).toBe(0);
    await page.getByText(uk["settings.overlay_hotkey_current"]).waitFor();
    expect(await shown.textContent()).toBe("Ctrl + Shift + O");
    expect(await button(app, uk["settings.hotkey_saved"]).isDisabled()).toBe(true);
    await app.clock.runFor(1900);
    await button(app, uk["settings.apply_hotkey"]).waitFor();
    expect(await button(app, uk["settings.apply_hotkey"]).isDisabled()).toBe(true);
  });

  it("records the keypad's keys by their own names, apart from the main-row keys of the same characters", async () => {
    const app = await openSettings();
    const { page, bridge } = app;
    const shown = page.getByTestId("settings-hotkey");
    const presses = [
      // (Playwright's keypad 1 types End, as with Num Lock off.)
      ["Control+Numpad1", "Ctrl + Numpad1", "Ctrl+Numpad1"],
      ["Control+Digit1", "Ctrl + 1", "Ctrl+1"],
      ["Control+NumpadAdd", "Ctrl + NumpadAdd", "Ctrl+NumpadAdd"],
      ["Control+Equal", "Ctrl + =", "Ctrl+="],
      ["Alt+NumpadEnter", "Alt + NumpadEnter", "Alt+NumpadEnter"],
      ["Alt+Enter", "Alt + Enter", "Alt+Enter"],
      ["Control+NumpadSubtract", "Ctrl + NumpadSubtract", "Ctrl+NumpadSubtract"],
      ["Control+NumpadMultiply", "Ctrl + NumpadMultiply", "Ctrl+NumpadMultiply"],
      ["Control+NumpadDivide", "Ctrl + NumpadDivide", "Ctrl+NumpadDivide"],
      ["Control+NumpadDecimal", "Ctrl + NumpadDecimal", "Ctrl+NumpadDecimal"],
    ] as const;
    for (const [index, [press, text, shortcut]] of presses.entries()) {
      await button(app, uk["settings.record_hotkey"]).click();
      await page.keyboard.press(press);
      expect(await shown.textContent(), press).toBe(text);
      await button(app, uk["settings.apply_hotkey"]).click();
      expect((await bridge.waitForCall("set_overlay_hotkey", index + 1)).args, press).toEqual({ shortcut });
      await page.getByText(uk["settings.overlay_hotkey_current"]).waitFor();
    }
  });

  it("switches the indicator at once and turns it back when the backend refuses", async () => {
    const app = await openSettings({ set_overlay_indicator_enabled: { hold: true } });
    const toggle = app.page.getByRole("switch", { name: uk["settings.toggle_overlay_indicator"] });
    expect(await toggle.getAttribute("aria-checked")).toBe("true");
    await toggle.click();
    expect(await toggle.getAttribute("aria-checked")).toBe("false");
    await app.page.getByText(uk["settings.overlay_indicator_off"]).waitFor();
    await app.bridge.reject("set_overlay_indicator_enabled", "Store error: read-only");
    await app.page.waitForFunction(
      () => document.querySelector('[role="switch"][aria-label]')?.getAttribute("aria-checked") === "true",
      undefined,
      { polling: 50 },
    );
    expect((await app.bridge.calls("set_overlay_indicator_enabled")).map((c) => c.args)).toEqual([{ enabled: false }]);
  });

  it("keeps start values when the start-up calls fail, and the log and language act at once", async () => {
    const app = await openSettings({
      get_overlay_hotkey: { error: "x" },
      get_overlay_indicator_enabled: { error: "x" },
      get_app_version: { error: "x" },
      get_default_install_dir: { error: "x" },
      get_system_memory_mb: { error: "x" },
    });
    const { page } = app;
    expect(await page.getByTestId("settings-hotkey").textContent()).toBe("Shift + Tab");
    expect(await page.getByTestId("settings-folder").textContent()).toBe("...");
    await page.getByText("16384 MB").first().waitFor();
    await page.getByText("14336 MB").first().waitFor();

    await page.getByRole("switch", { name: uk["settings.toggle_log"] }).click();
    await page.getByText(uk["settings.logs_enabled"]).waitFor();
    await button(app, "RU Русский").click();
    await page.getByRole("heading", { name: ru["settings.title"] }).waitFor();
    expect(await statusText(app)).toBe(ru["settings.status_ready"]);
    expect(await page.evaluate(() => [localStorage.getItem("show_download_log"), localStorage.getItem("locale")])).toEqual(["true", "ru"]);
  });

  it("offers the official download link when started from the update folder", async () => {
    const url = "https://vornmarch.net/api/v1/launcher/download?os=linux&arch=x64";
    const app = await openSettings({
      get_launcher_install_state: {
        value: { current_version: "0.5.4", current_path: "/x", running_from_update_dir: true, official_download_url: url },
      },
    });
    await app.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: harness.origin() });
    await view(app).getByText(uk["settings.launch_file_inner"], { exact: true }).waitFor();
    await view(app).getByText(uk["settings.launch_file_recommendation"], { exact: true }).waitFor();
    await button(app, uk["settings.copy_download_link"]).click();
    await button(app, uk["settings.download_link_copied"]).waitFor();
    expect(await app.page.evaluate(() => navigator.clipboard.readText())).toBe(url);
  });

  // Every label lies whole inside its control (a button, a switch, a field)
  // and inside every box that clips it, so none is cut or painted past its
  // control's edge; in the webview a label wider than its button stayed
  // painted under the next one.
  for (const locale of ["uk", "ru"] as const) {
    it(`every label of the settings view fits its control at 900 × 600 (${locale})`, async () => {
      const texts = locale === "ru" ? ru : uk;
      const app = await openSettings({}, { width: 900, locale });
      const { page } = app;
      await page.setViewportSize({ width: 900, height: 600 });
      await page.getByText("0.5.4").first().waitFor();
      const record = page.getByTestId("hotkey-record");
      await settleMotion(page);
      // The record button keeps one width whatever it reads.
      const widthBefore = await record.evaluate((el) => el.getBoundingClientRect().width);

      const states: [string, () => Promise<void>][] = [
        ["at rest", async () => {}],
        ["recording, with the key error", async () => {
          await record.click();
          await page.keyboard.press("KeyA");
          await page.getByText(texts["settings.hotkey_error"]).waitFor();
        }],
        ["with a pending hotkey and unsaved memory", async () => {
          await page.keyboard.press("Control+Shift+KeyO");
          await page.getByText(texts["settings.pending_hotkey"]).waitFor();
          await page.getByRole("button", { name: new RegExp(texts["settings.memory_heavy"]) }).click();
          await page.getByTestId("settings-status").filter({ hasText: texts["settings.status_unsaved"] }).waitFor();
        }],
      ];
      for (const [state, reach] of states) {
        await reach();
        await settleMotion(page);
        const cut = await overflowingLabels(page);
        expect(cut, `${locale}, ${state}`).toEqual([]);
        expect(await record.evaluate((el) => el.getBoundingClientRect().width), `${locale}, ${state}`).toBe(widthBefore);
        expect(await record.textContent()).toBe(texts[state.startsWith("recording") ? "settings.hotkey_cancel" : "settings.record_hotkey"]);
        if (state.startsWith("recording")) {
          await record.scrollIntoViewIfNeeded();
          await keepShot(app, `settings-recording-${locale}-900`);
        }
      }
    });
  }

  for (const locale of ["uk", "ru"] as const) {
    for (const width of WIDTHS) {
      it(`lays the panels out in ${width >= 1280 ? 3 : width >= 1024 ? 2 : 1} columns at ${width} px (${locale})`, async () => {
        const texts = locale === "ru" ? ru : uk;
        const app = await openSettings({}, { width, locale });
        await app.page.getByText("0.5.4").first().waitFor();
        const lefts = await view(app)
          .locator("section[aria-label]")
          .evaluateAll((sections) => [...new Set(sections.map((s) => Math.round(s.getBoundingClientRect().left)))].length);
        expect(lefts).toBe(width >= 1280 ? 3 : width >= 1024 ? 2 : 1);
        expect(await view(app).locator("section[aria-label]").count()).toBe(6);
        expect(await app.page.getByRole("heading", { name: texts["settings.title"] }).count()).toBe(1);
        await keepShot(app, `settings-${locale}-${width}`);
      });
    }
  }
});
