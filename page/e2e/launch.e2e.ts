// The play page: the launch sequence with the events between its steps, the
// progress and speed, server status, game memory and optional mods.
import { describe, expect, it } from "vitest";

import { usePageHarness, type PageApp } from "./support/harness.ts";
import { ADMIN, keepShot, launchLogMessages, pack, pauseClock, settleMotion, showView, signedInScripts } from "./support/launcher.ts";
import { TEXT_TABLES } from "./support/texts.ts";

const harness = usePageHarness();
const { uk } = TEXT_TABLES;
const MIB = 1024 * 1024;
const fill = (key: keyof typeof uk, ...args: unknown[]) =>
  args.reduce<string>((text, arg, index) => text.replace(`{${index}}`, String(arg)), uk[key]);

type Step = "check_java" | "download_java" | "download_pack" | "launch_game";

interface Row {
  name: string;
  javaReady: boolean;
  failAt?: Step;
  failure?: string;
  message?: string;
}

const ROWS: Row[] = [
  { name: "Java present, the game starts", javaReady: true },
  { name: "Java missing, downloaded, the game starts", javaReady: false },
  { name: "check_java fails", javaReady: true, failAt: "check_java", failure: "Network error: check java failed on all API routes: reset", message: uk["error.network"] },
  { name: "download_java fails", javaReady: false, failAt: "download_java", failure: "Server did not provide Java manifest signature.", message: "Server did not provide Java manifest signature." },
  {
    name: "download_pack fails",
    javaReady: true,
    failAt: "download_pack",
    failure: "Download failed for mods/a.jar after 3 attempts: HTTP 404 for https://cdn.test/a.jar",
    message: uk["error.network"],
  },
  { name: "launch_game fails", javaReady: true, failAt: "launch_game", failure: "Підтвердіть email перед запуском гри.", message: uk["error.email_unverified"] },
];

const PACKS = [pack("a"), pack("b"), pack("dev", { is_dev: true, can_download: false })];

async function openPlayPage(extra: Parameters<typeof signedInScripts>[1] = {}, storage: Record<string, string> = { show_download_log: "true" }) {
  const app = await harness.open({
    storage,
    commands: signedInScripts(PACKS, {
      check_java: { hold: true },
      download_java: { hold: true },
      download_pack: { hold: true },
      launch_game: { hold: true },
      ...extra,
    }),
  });
  await showView(app.page, "nav.home");
  await app.page.getByTestId("pack-row").nth(2).waitFor();
  return app;
}

const detail = ({ page }: PageApp) => page.getByTestId("pack-detail");

// Until the pack's settings panel has unfolded, what is under the pointer
// still moves: a hover then may leave its element before its tooltip shows.
async function panelOpened({ page }: PageApp) {
  await page.getByTestId("pack-settings").evaluate(
    (panel) =>
      new Promise<void>((resolve) => {
        const check = () =>
          panel.getBoundingClientRect().height >= panel.scrollHeight - 0.5 && getComputedStyle(panel).opacity === "1"
            ? resolve()
            : requestAnimationFrame(check);
        check();
      }),
  );
}
const rows = ({ page }: PageApp) => page.getByTestId("pack-row");

async function playButtonsDisabled(app: PageApp): Promise<boolean[]> {
  return app.page.locator('[data-testid="pack-detail"] button, [data-testid="pack-row"] button:not([aria-label])').evaluateAll((buttons) =>
    buttons.map((button) => (button as HTMLButtonElement).disabled),
  );
}

describe("the launch sequence", () => {
  it.each(ROWS)("$name", async (row) => {
    const app = await openPlayPage();
    const { page, bridge } = app;
    const progress = page.getByRole("progressbar");
    const settle = async (step: Step, value?: unknown) => {
      if (row.failAt === step) await bridge.reject(step, row.failure!);
      else await bridge.resolve(step, value);
      return row.failAt === step;
    };

    await detail(app).getByRole("button", { name: uk["home.play"] }).click();
    expect((await bridge.waitForCall("check_java")).args).toEqual({ version: 17 });
    await detail(app).getByRole("button", { name: uk["home.preparing"] }).waitFor();
    expect(await playButtonsDisabled(app)).toEqual([true, true, true, true]);
    expect(await page.getByTestId("progress-label").textContent()).toBe(uk["home.checking_java"]);
    // No second press while busy: a forced click on another pack does nothing.
    await rows(app).nth(1).getByRole("button", { name: uk["home.play"] }).click({ force: true });
    expect(await page.evaluate(() => localStorage.getItem("last_pack_id"))).toBe("a");

    const expected = [fill("home.checking_java_ver", 17)];
    let failed = await settle("check_java", row.javaReady);
    if (!failed && !row.javaReady) {
      expect((await bridge.waitForCall("download_java")).args).toEqual({ version: 17 });
      expected.push(fill("home.java_not_found", 17));
      await bridge.emit("java:progress", { done: 1, total: 4, percent: 25, downloaded_bytes: 1 * MIB, total_bytes: 4 * MIB });
      await page.getByTestId("progress-label").filter({ hasText: "Java: 1 / 4" }).waitFor();
      expect(await page.getByTestId("progress-percent").textContent()).toBe("25%");
      expect(await page.getByTestId("progress-bytes").textContent()).toBe("1.0 MB / 4.0 MB");
      failed = await settle("download_java");
      if (!failed) expected.push(uk["home.java_installed"]);
    } else if (!failed) {
      expected.push(fill("home.java_found", 17));
    }

    if (!failed) {
      expect((await bridge.waitForCall("download_pack")).args).toEqual({ packId: "a", optionalFileIds: [] });
      expected.push(uk["home.checking_files_log"]);
      await bridge.emit("download:progress", { current: 2, total: 5, file: "mods/a.jar", percent: null, downloaded_bytes: 3 * MIB, total_bytes: 10 * MIB });
      for (const status of ["downloading", "retrying_stalled", "done", "asset_shard_done"]) {
        await bridge.emit("download:file", { path: "mods/a.jar", status });
      }
      await bridge.emit("sync:removed", { path: "mods/<old>.jar", reason: "unlisted" });
      expected.push("↓ mods/a.jar", "↻ mods/a.jar (stalled)", "✔ mods/a.jar", "✗ mods/a.jar", `✗ ${fill("home.removed", "mods/<old>.jar")}`);
      await page.getByTestId("progress-label").filter({ hasText: "2 / 5" }).waitFor();
      expect(await page.getByTestId("progress-percent").textContent()).toBe("0%");
      if (!row.javaReady) await keepShot(app, "play-page-during-download");
      failed = await settle("download_pack");
      if (!failed) expected.push(uk["home.files_ok"]);
    }

    if (!failed) {
      expect((await bridge.waitForCall("launch_game")).args).toEqual({ packId: "a", ramMb: 4096, optionalFileIds: [] });
      expected.push(uk["home.launching_mc"]);
      await page.getByTestId("progress-percent").filter({ hasText: "100%" }).waitFor();
      if (row.failAt === "launch_game") {
        failed = await settle("launch_game");
      } else {
        await bridge.emit("launch:status", { status: "starting" });
        await bridge.emit("launch:status", { status: "running" });
        expected.push(uk["home.starting_game"], uk["home.game_started"]);
        await settle("launch_game");
        await detail(app).getByRole("button", { name: uk["game_log.open"] }).waitFor();
        expect(await rows(app).first().getByRole("button", { name: uk["game_log.open"] }).count()).toBe(1);
        expect(await rows(app).nth(1).getByRole("button", { name: uk["home.play"] }).isDisabled()).toBe(true);
        await bridge.emit("launch:status", { status: "stopped" });
        expected.push(uk["home.game_stopped"]);
        await progress.waitFor({ state: "detached" });
        await detail(app).getByRole("button", { name: uk["home.play"] }).waitFor();
        expect(await playButtonsDisabled(app)).toEqual([false, false, false, true]);
      }
    }

    if (failed) {
      expected.push(fill("home.error_log", row.message));
      const banner = page.getByTestId("launch-error");
      await banner.waitFor();
      expect(await banner.textContent()).toBe(row.message);
      await progress.waitFor({ state: "detached" });
      expect(await playButtonsDisabled(app)).toEqual([false, false, false, true]);
    }
    await page.waitForFunction((count) => document.querySelectorAll('[data-testid="launch-log"] > div').length === count, expected.length, {
      polling: 50,
    });
    expect(await launchLogMessages(page)).toEqual(expected);
    const calls = (await bridge.calls()).map((call) => call.command).filter((name) => ["check_java", "download_java", "download_pack", "launch_game"].includes(name));
    expect(new Set(calls).size).toBe(calls.length);
  });

  it("starts again from the Java check after a failure, clearing the banner and the log", async () => {
    const app = await openPlayPage({ check_java: [{ error: "No stable launcher route is available: primary HTTP 503" }, { hold: true }] });
    await detail(app).getByRole("button", { name: uk["home.play"] }).click();
    await app.page.getByTestId("launch-error").filter({ hasText: uk["error.network"] }).waitFor();
    await rows(app).nth(1).getByRole("button", { name: uk["home.play"] }).click();
    expect((await app.bridge.waitForCall("check_java", 2)).args).toEqual({ version: 17 });
    await app.page.getByTestId("launch-error").waitFor({ state: "detached" });
    expect(await launchLogMessages(app.page)).toEqual([fill("home.checking_java_ver", 17)]);
    expect(await detail(app).locator("h2").textContent()).toBe("Pack b");
    expect(await app.page.evaluate(() => localStorage.getItem("last_pack_id"))).toBe("b");
  });

  it("a pack only testers may download ends with its message and calls nothing", async () => {
    const app = await openPlayPage({}, {});
    const locked = rows(app).nth(2);
    expect(await locked.getByRole("button", { name: uk["home.tester_only"] }).isDisabled()).toBe(true);
    await locked.getByText(uk["home.locked"]).waitFor();
    await locked.getByText("DEV", { exact: true }).waitFor();
    await locked.click();
    await detail(app).locator("h2").filter({ hasText: "Pack dev" }).waitFor();
    await detail(app).getByRole("button", { name: uk["home.play"] }).click();
    await app.page.getByTestId("launch-error").filter({ hasText: uk["home.dev_pack_locked"] }).waitFor();
    expect(await app.bridge.calls("check_java")).toEqual([]);
    expect(await app.page.evaluate(() => localStorage.getItem("last_pack_id"))).toBeNull();
    expect(await app.page.getByTestId("launch-log").count()).toBe(0);
  });

  it("measures the speed over samples more than half a second apart", async () => {
    const app = await openPlayPage({ check_java: { value: true } });
    const { page, bridge, clock } = app;
    await settleMotion(page);
    // Paused to the end: the clock moves only with runFor.
    await pauseClock(app);
    await detail(app).getByRole("button", { name: uk["home.play"] }).click();
    await bridge.waitForCall("download_pack");
    const speed = page.getByTestId("progress-speed");
    const emitAt = async (advanceMs: number, bytes: number) => {
      if (advanceMs > 0) await clock.runFor(advanceMs);
      await bridge.emit("download:progress", { current: 1, total: 9, file: "x", percent: 10, downloaded_bytes: bytes, total_bytes: 8 * MIB });
    };
    await emitAt(0, 1 * MIB);
    await page.getByTestId("progress-bytes").filter({ hasText: "1.0 MB / 8.0 MB" }).waitFor({ state: "attached" });
    expect(await speed.textContent()).toBe("");
    await emitAt(500, 2 * MIB);
    await page.getByTestId("progress-bytes").filter({ hasText: "2.0 MB / 8.0 MB" }).waitFor({ state: "attached" });
    expect(await speed.textContent()).toBe("");
    await emitAt(1, 3 * MIB);
    await speed.filter({ hasText: "6.0 MB/s" }).waitFor({ state: "attached" });
    await emitAt(1000, 3.5 * MIB);
    await speed.filter({ hasText: "512.0 KB/s" }).waitFor({ state: "attached" });
    await emitAt(200, 8 * MIB);
    expect(await speed.textContent()).toBe("512.0 KB/s");
  });
});

describe("server status", () => {
  it("pings each server once a pass, every 30 seconds, and shows players and load", async () => {
    const packs = [pack("a", { server_address: "mc.test" }), pack("b", { server_address: "mc.test" }), pack("c")];
    const app = await harness.open({
      commands: signedInScripts(packs, {
        list_packs: { hold: true },
        ping_server: { value: { online: true, players_online: 7, players_max: 0, motd: "<b>hi</b>" } },
      }),
    });
    const { page, bridge, clock } = app;
    await showView(page, "nav.home");
    await page.getByText(uk["home.loading_packs"]).waitFor();
    // The first pass starts with the list, at a moment the test knows.
    await pauseClock(app);
    await bridge.resolve("list_packs", packs);
    await bridge.waitForCall("ping_server", 2);
    await rows(app).nth(2).getByText("7/0").waitFor({ state: "attached" });
    expect(await rows(app).first().getByTestId("row-status").textContent()).toBe("7/0");
    expect(await detail(app).getByTestId("detail-load").textContent()).toBe("0%");
    expect(await detail(app).getByTestId("detail-status-dot").getAttribute("data-online")).toBe("true");
    expect((await bridge.calls("ping_server")).map((call) => call.args)).toEqual([
      { address: "mc.test", port: 25565 },
      { address: "c.play.test", port: 25565 },
    ]);
    await clock.runFor(29_000);
    expect(await bridge.calls("ping_server")).toHaveLength(2);
    await clock.runFor(1_100);
    await bridge.waitForCall("ping_server", 4);
  });

  // An idle play page wakes for its pings only: an answer like the last one
  // changes nothing on the page, a different one shows.
  it("a ping answered as before leaves the page untouched; a new answer shows", async () => {
    const same = { value: { online: true, players_online: 7, players_max: 50, motd: "" } };
    const app = await harness.open({
      commands: signedInScripts([pack("a")], { ping_server: [same, same, { value: { ...same.value, players_online: 8 } }] }),
    });
    const { page, bridge, clock } = app;
    await showView(page, "nav.home");
    await rows(app).first().getByText("7/50").waitFor();
    await settleMotion(page);
    await pauseClock(app);
    await page.evaluate(() => {
      const w = window as unknown as { __changes: number };
      w.__changes = 0;
      new MutationObserver((list) => (w.__changes += list.length)).observe(document.body, { subtree: true, attributes: true, childList: true, characterData: true });
    });
    await clock.runFor(30_100);
    await bridge.waitForCall("ping_server", 2);
    await clock.runFor(100);
    expect(await page.evaluate(() => (window as unknown as { __changes: number }).__changes)).toBe(0);
    await clock.runFor(30_000);
    await bridge.waitForCall("ping_server", 3);
    await rows(app).first().getByText("8/50").waitFor();
  });

  it("shows an unanswered or offline server as offline", async () => {
    const app = await harness.open({
      commands: signedInScripts([pack("a"), pack("b")], {
        ping_server: [{ value: { online: false, players_online: 0, players_max: 0, motd: "" } }, { error: "refused" }],
      }),
    });
    await showView(app.page, "nav.home");
    await app.bridge.waitForCall("ping_server", 2);
    await rows(app).nth(1).getByText(uk["home.offline"]).waitFor();
    expect(await rows(app).first().getByTestId("row-status").textContent()).toBe(uk["home.offline"]);
    expect(await detail(app).getByTestId("detail-status-dot").getAttribute("data-online")).toBe("false");
  });
});

describe("game memory", () => {
  it("lowers a stored memory above the machine's maximum only once the maximum is known", async () => {
    const app = await openPlayPage({
      load_settings: { value: { ram_mb: 20480, install_dir: "/games", has_settings: true } },
      get_system_memory_mb: { hold: true },
      save_settings: { value: null },
    });
    const { page, bridge } = app;
    await detail(app).getByText("20480 MB").first().waitFor();
    expect(await bridge.calls("save_settings")).toEqual([]);
    await bridge.resolve("get_system_memory_mb", 16303);
    await detail(app).getByText("13824 MB").first().waitFor();
    expect((await bridge.calls("save_settings")).map((call) => call.args)).toEqual([{ ramMb: 13824, installDir: null }]);
    expect(await detail(app).getByText("1024 MB").count()).toBe(1);

    const slider = detail(app).getByRole("slider", { name: uk["home.ram"] });
    expect(await slider.getAttribute("max")).toBe("13824");
    await slider.focus();
    await page.keyboard.press("ArrowLeft");
    await detail(app).getByText("13312 MB").first().waitFor();
    expect((await bridge.calls("save_settings")).map((call) => call.args)).toEqual([
      { ramMb: 13824, installDir: null },
      { ramMb: 13312, installDir: null },
    ]);

    await detail(app).getByRole("button", { name: uk["home.play"] }).click();
    await bridge.resolve("check_java", true);
    await bridge.resolve("download_pack");
    expect((await bridge.waitForCall("launch_game")).args).toEqual({ packId: "a", ramMb: 13312, optionalFileIds: [] });
  });
});

describe("the settings panel and optional mods", () => {
  const FILES = [
    { id: "f1", path: "mods/extra/shaders.jar" },
    { id: "f2", path: "mods/minimap.jar" },
  ];

  it("for a player only shows the pack's facts and the memory, and asks for no mods", async () => {
    const app = await openPlayPage();
    await rows(app).nth(2).getByRole("button", { name: uk["home.settings"] }).click();
    const panel = app.page.getByTestId("pack-settings");
    await panel.getByText(uk["home.dev_pack_hint"]).waitFor();
    await panel.getByText(`${uk["home.rec_ram"]}: 4096 MB | ${uk["home.min_ram"]}: 2048 MB`).waitFor();
    expect(await panel.getByTestId("optional-mods").count()).toBe(0);
    // A press outside closes it; pressing inside does not select the pack.
    await panel.click({ position: { x: 10, y: 10 } });
    expect(await detail(app).locator("h2").textContent()).toBe("Pack a");
    await detail(app).click({ position: { x: 5, y: 5 } });
    await panel.waitFor({ state: "detached" });
    expect(await app.bridge.calls("get_admin_optional_mods")).toEqual([]);
    expect(await app.bridge.calls("load_optional_mods")).toEqual([]);
  });

  it("for an administrator loads the mods and the stored choice, saves changes and launches with the held choice", async () => {
    const app = await openPlayPage({
      auth_get_stored_user: { value: ADMIN },
      get_admin_optional_mods: [{ error: "list admin optional mods failed (500): x" }, { value: FILES }],
      load_optional_mods: { value: ["f2", "gone"] },
      save_optional_mods: [{ value: null }, { error: "Save error: disk full" }],
      check_java: { value: true },
    });
    const { page, bridge } = app;
    const gear = rows(app).first().getByRole("button", { name: uk["home.settings"] });
    await gear.click();
    const mods = page.getByTestId("optional-mods");
    await mods.getByText(uk["home.optional_mods_empty"]).waitFor();
    await gear.click();
    await mods.waitFor({ state: "detached" });
    await gear.click();
    await mods.getByText("shaders.jar").waitFor();
    expect((await bridge.calls("get_admin_optional_mods")).map((call) => call.args)).toEqual([{ packId: "a" }, { packId: "a" }]);
    expect(await mods.getByTestId("optional-mods-count").textContent()).toBe("1/2");
    await panelOpened(app);
    await mods.getByText("shaders.jar").hover();
    await page.getByRole("tooltip").filter({ hasText: "mods/extra/shaders.jar" }).waitFor();
    expect(await mods.getByRole("checkbox", { name: /minimap\.jar/ }).isChecked()).toBe(true);

    await mods.getByRole("checkbox", { name: /shaders\.jar/ }).check();
    await mods.getByTestId("optional-mods-count").filter({ hasText: "2/2" }).waitFor();
    await mods.getByRole("checkbox", { name: /minimap\.jar/ }).uncheck();
    await bridge.waitForCall("save_optional_mods", 2);
    expect((await bridge.calls("save_optional_mods")).map((call) => call.args)).toEqual([
      { packId: "a", fileIds: ["f2", "f1"] },
      { packId: "a", fileIds: ["f1"] },
    ]);

    // Closed first: a press outside would close it too, but the detail's
    // button moves up while the panel folds, so a press that takes longer
    // than an instant would end beside the button.
    await gear.click();
    await page.getByTestId("pack-settings").waitFor({ state: "detached" });
    await detail(app).getByRole("button", { name: uk["home.play"] }).click();
    expect((await bridge.waitForCall("download_pack")).args).toEqual({ packId: "a", optionalFileIds: ["f1"] });
    await bridge.resolve("download_pack");
    expect((await bridge.waitForCall("launch_game")).args).toEqual({ packId: "a", ramMb: 4096, optionalFileIds: ["f1"] });
    await bridge.reject("launch_game", "Game session network error: reset");
    await page.getByTestId("launch-error").waitFor();

    // A pack whose panel was never opened launches with the stored choice as it is.
    await rows(app).nth(1).getByRole("button", { name: uk["home.play"] }).click();
    expect((await bridge.waitForCall("download_pack", 2)).args).toEqual({ packId: "b", optionalFileIds: ["f2", "gone"] });
    expect((await bridge.calls("load_optional_mods")).map((call) => call.args)).toEqual([{ packId: "a" }, { packId: "a" }, { packId: "b" }]);
  });

  it("a failed mods request or save becomes a line of the launch log", async () => {
    const app = await openPlayPage({
      auth_get_stored_user: { value: ADMIN },
      get_admin_optional_mods: { value: FILES },
      load_optional_mods: [{ value: [] }, { error: "Store error: locked" }],
      save_optional_mods: { error: "" },
      check_java: { error: "Not logged in" },
    });
    await detail(app).getByRole("button", { name: uk["home.play"] }).click();
    await app.page.getByTestId("launch-error").filter({ hasText: uk["error.not_logged_in"] }).waitFor();
    await rows(app).first().getByRole("button", { name: uk["home.settings"] }).click();
    await app.page.getByTestId("optional-mods").getByRole("checkbox", { name: /shaders\.jar/ }).check();
    // Closed first, as the second row moves up while this panel folds.
    await rows(app).first().getByRole("button", { name: uk["home.settings"] }).click();
    await app.page.getByTestId("pack-settings").waitFor({ state: "detached" });
    await rows(app).nth(1).getByRole("button", { name: uk["home.settings"] }).click();
    await app.page.waitForFunction(() => document.querySelectorAll('[data-testid="launch-log"] > div').length === 4, undefined, { polling: 50 });
    expect((await launchLogMessages(app.page)).slice(2)).toEqual([uk["home.optional_mods_save_error"], "Store error: locked"]);
  });
});

describe("the launch log strip", () => {
  it("stays hidden while the download-log switch is off", async () => {
    const app = await openPlayPage({ check_java: { error: "Not logged in" } }, {});
    await detail(app).getByRole("button", { name: uk["home.play"] }).click();
    await app.page.getByTestId("launch-error").waitFor();
    expect(await app.page.getByTestId("launch-log").count()).toBe(0);
  });
});

// The play page at the launcher's default 900 x 600, in both languages, with
// the download-log switch on and off, one pack (as the demo has) or three:
// during a download (the progress bar with bytes and speed, the strip full)
// and after a failure (the banner), every part lies whole in the window and
// nothing needs a scroll.
describe("the play page at 900 × 600", () => {
  const CASES = (["uk", "ru"] as const).flatMap((locale) =>
    [true, false].flatMap((log) => [1, 3].flatMap((count) => (["download", "failure"] as const).map((phase) => ({ locale, log, count, phase })))),
  );
  it.each(CASES)("$locale, log $log, $count pack(s), $phase: every part fits", async ({ locale, log, count, phase }) => {
    const texts = TEXT_TABLES[locale];
    const app = await harness.open({
      storage: { locale, ...(log ? { show_download_log: "true" } : {}) },
      commands: signedInScripts(PACKS.slice(0, count), { check_java: { value: true }, download_pack: { hold: true }, launch_game: { hold: true } }),
    });
    const { page, bridge } = app;
    await showView(page, "nav.home", locale);
    await page.getByTestId("pack-row").nth(count - 1).waitFor();
    await detail(app).getByRole("button", { name: texts["home.play"] }).click();
    await bridge.waitForCall("download_pack");
    for (let i = 1; i <= 12; i++) await bridge.emit("download:file", { path: `mods/file-${i}.jar`, status: "done" });
    await bridge.emit("download:progress", { current: 2, total: 5, file: "mods/a.jar", percent: 40, downloaded_bytes: 3 * MIB, total_bytes: 10 * MIB });
    const parts = ["pack-detail", "pack-list"];
    if (phase === "failure") {
      await bridge.reject("download_pack", "Download failed for mods/a.jar after 3 attempts: HTTP 404 for https://cdn.test/a.jar");
      await page.getByTestId("launch-error").waitFor();
      parts.push("launch-error");
    } else {
      await page.getByTestId("progress-bytes").filter({ hasText: "3.0 MB / 10.0 MB" }).waitFor();
      parts.push("launch-progress");
    }
    if (log) {
      await page.getByTestId("launch-log").waitFor();
      parts.push("launch-log");
    }
    await settleMotion(page);
    await keepShot(app, `play-page-900-${locale}-log-${log ? "on" : "off"}-${count}-${phase}`);
    const layout = await page.evaluate((ids) => {
      const scroller = document.querySelector<HTMLElement>("[data-testid=play-page]")!;
      const outside = ids.filter((id) => {
        const r = document.querySelector(`[data-testid=${id}]`)?.getBoundingClientRect();
        return !r || r.height === 0 || r.top < 0 || r.left < 0 || r.bottom > window.innerHeight + 0.5 || r.right > window.innerWidth + 0.5;
      });
      return { outside, overflow: scroller.scrollHeight - scroller.clientHeight };
    }, parts);
    expect(layout).toEqual({ outside: [], overflow: 0 });
  });
});

