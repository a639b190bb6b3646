// Records and start-up scripts shared by the launcher window's tests.
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "playwright-core";

import type { LauncherInstallState, PackSummary, User } from "../../src/lib/types.ts";
import { FAILURE_SHOT_DIR, type Answer, type PageApp } from "./harness.ts";
import { TEXT_TABLES } from "./texts.ts";
import { QUIET_SOCIAL } from "./social.ts";

export const PLAYER: User = {
  id: "u-1",
  uuid: "0f8e3c1a-0000-4000-8000-000000000001",
  username: "Ann",
  email: "ann@example.test",
  email_verified: true,
  role: "player",
  is_tester: false,
  skin_url: "/skins/ann.png",
};

export const ADMIN: User = { ...PLAYER, id: "u-2", username: "Root", role: "admin" };

export function pack(id: string, overrides: Partial<PackSummary> = {}): PackSummary {
  return {
    id,
    name: `Pack ${id}`,
    description: `About ${id}`,
    mc_version: "1.20.1",
    java_version: 17,
    server_address: `${id}.play.test`,
    server_port: 25565,
    min_ram: 2048,
    rec_ram: 4096,
    is_dev: false,
    can_download: true,
    ...overrides,
  };
}

export const INSTALL_STATE: LauncherInstallState = {
  current_version: "0.5.4",
  current_path: "/opt/vornmarch/vornmarch-launcher",
  running_from_update_dir: false,
  official_download_url: "https://vornmarch.net/api/v1/launcher/download?os=linux&arch=x64",
};

export const NO_UPDATE = { value: { available: false, version: "0.5.4", size: null } };
export const SETTINGS = { value: { ram_mb: 4096, install_dir: null, has_settings: true } };

// What the settings view's start-up calls answer in tests that are not about
// it (it stays mounted while a player is signed in).
export const SETTINGS_VIEW_CALLS: Record<string, Answer> = {
  get_overlay_hotkey: { value: "Shift+Tab" },
  get_overlay_indicator_enabled: { value: true },
  get_app_version: { value: "0.5.4" },
  get_default_install_dir: { value: "/home/ann/.local/share/vornmarch" },
  get_system_memory_mb: { value: 16384 },
};

// The calls of a returning player whose session is valid, with the given
// packs and nothing social to show; any entry can be replaced.
export function signedInScripts(
  packs: PackSummary[],
  overrides: Record<string, Answer | Answer[]> = {},
): Record<string, Answer | Answer[]> {
  return {
    load_settings: SETTINGS,
    auth_get_stored_user: { value: PLAYER },
    check_for_update: NO_UPDATE,
    get_launcher_install_state: { value: INSTALL_STATE },
    list_packs: { value: packs },
    get_system_memory_mb: { value: 16384 },
    ping_server: { value: { online: true, players_online: 3, players_max: 20, motd: "" } },
    ...QUIET_SOCIAL,
    ...SETTINGS_VIEW_CALLS,
    ...overrides,
  };
}

// The calls of a start where nobody is signed in yet (a sign-in then finds
// nothing social to show).
export function signedOutScripts(overrides: Record<string, Answer | Answer[]> = {}): Record<string, Answer | Answer[]> {
  return {
    load_settings: SETTINGS,
    auth_get_stored_user: { error: "Not logged in" },
    check_for_update: NO_UPDATE,
    get_launcher_install_state: { value: INSTALL_STATE },
    ...QUIET_SOCIAL,
    ...SETTINGS_VIEW_CALLS,
    ...overrides,
  };
}

// Holds back every request for one of the page's own files until released.
export async function holdFile(page: Page, pattern: RegExp): Promise<() => void> {
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  await page.route(
    (url) => pattern.test(url.pathname),
    async (route) => {
      await released;
      await route.continue();
    },
  );
  return release;
}

// Opens the settings view from the sidebar and signs out there.
export async function signOutFromSettings(page: Page): Promise<void> {
  await showView(page, "nav.settings");
  await page.getByRole("button", { name: TEXT_TABLES.uk["settings.logout"] }).click();
}

export async function textOf(page: Page, selector: string): Promise<string> {
  return (await page.locator(selector).textContent()) ?? "";
}

// Waits until no finite animation runs and nothing is half faded in.
export async function settleMotion(page: Page): Promise<void> {
  await page.waitForFunction(
    () => {
      const running = document
        .getAnimations()
        .filter((animation) => animation.playState === "running" && animation.effect?.getTiming().iterations !== Infinity);
      // The overlay's endless pulses step on their own clock and never settle.
      const fading = Array.from(document.querySelectorAll<HTMLElement>("[style*='opacity']:not([data-pulse])")).some((element) => {
        const opacity = Number.parseFloat(element.style.opacity);
        return opacity > 0 && opacity < 1;
      });
      return running.length === 0 && !fading;
    },
    undefined,
    { polling: 100 },
  );
}

// Kept screenshots of what a view looks like (not committed).
export async function keepShot(app: PageApp, name: string): Promise<void> {
  await settleMotion(app.page);
  mkdirSync(FAILURE_SHOT_DIR, { recursive: true });
  await app.page.screenshot({ path: join(FAILURE_SHOT_DIR, `${name}.png`) });
}

// The entries of the launch log strip, without their times.
export async function launchLogMessages(page: Page): Promise<string[]> {
  return page.locator('[data-testid="launch-log"] > div').evaluateAll((rows) =>
    rows.map((row) => (row.lastElementChild?.textContent ?? "").trim()),
  );
}

// Pauses the page's clock a moment after its current time; from then on the
// clock moves only with runFor. Retried when the moment has already passed
// on a loaded machine.
export async function pauseClock(app: PageApp): Promise<void> {
  for (let attempt = 0; ; attempt++) {
    const now = await app.page.evaluate(() => Date.now());
    try {
      await app.clock.pauseAt(now + 200);
      return;
    } catch (error) {
      if (attempt >= 5 || !String(error).includes("past")) throw error;
    }
  }
}

// Shows a view through its sidebar entry (a signed-in player lands on the
// dashboard) and waits until its pane is the active one.
export async function showView(page: Page, labelKey: "nav.dashboard" | "nav.home" | "nav.friends" | "nav.settings", locale: "uk" | "ru" = "uk"): Promise<void> {
  const entry = page.getByRole("navigation").getByRole("button", { name: TEXT_TABLES[locale][labelKey], exact: true });
  await entry.click();
  await page.waitForFunction(
    (label) => {
      const buttons = Array.from(document.querySelectorAll("nav button[aria-current='page']"));
      return buttons.some((button) => button.getAttribute("aria-label") === label);
    },
    TEXT_TABLES[locale][labelKey],
    { polling: 20 },
  );
}
