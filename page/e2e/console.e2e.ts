// The game console: the game's lines collected from the play page's start,
// drawn as text, followed at the end, copied, cleared, and the stop button.
import { describe, expect, it } from "vitest";

import { usePageHarness, type PageApp } from "./support/harness.ts";
import { keepShot, pack, pauseClock, showView, signOutFromSettings, signedInScripts } from "./support/launcher.ts";
import { TEXT_TABLES } from "./support/texts.ts";

const harness = usePageHarness();
const { uk } = TEXT_TABLES;

// A signed-in player whose game has started.
async function openRunningGame(extra: Parameters<typeof signedInScripts>[1] = {}): Promise<PageApp> {
  const app = await harness.open({
    commands: signedInScripts([pack("a")], {
      check_java: { value: true },
      download_pack: { value: null },
      launch_game: { value: null },
      kill_game: { hold: true },
      auth_logout: { value: null },
      ...extra,
    }),
  });
  await app.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: harness.origin() });
  await showView(app.page, "nav.home");
  const detail = app.page.getByTestId("pack-detail");
  await detail.getByRole("button", { name: uk["home.play"] }).click();
  await app.bridge.waitForCall("launch_game");
  await app.bridge.emit("launch:status", { status: "running" });
  await detail.getByRole("button", { name: uk["game_log.open"] }).waitFor();
  return app;
}

async function openConsole(app: PageApp) {
  await app.page.getByTestId("pack-detail").getByRole("button", { name: uk["game_log.open"] }).click();
  const dialog = app.page.getByRole("dialog", { name: uk["game_log.title"] });
  await dialog.waitFor();
  return dialog;
}

async function emitLines(app: PageApp, count: number, prefix: string) {
  await app.page.evaluate(
    ([n, text]) => {
      const fake = (window as unknown as { __VORN_FAKE__: { emit(event: string, payload: unknown): number } }).__VORN_FAKE__;
      for (let i = 1; i <= (n as number); i++) fake.emit("game:log", { stream: i % 5 === 0 ? "stderr" : "stdout", line: `${text} ${i}` });
    },
    [count, prefix] as const,
  );
}

async function scrollToTop(dialog: ReturnType<PageApp["page"]["getByRole"]>) {
  await dialog.getByTestId("game-log-lines").evaluate((el) => {
    el.scrollTop = 0;
    el.dispatchEvent(new Event("scroll"));
  });
}

const rowsOf = (dialog: ReturnType<PageApp["page"]["getByRole"]>) =>
  dialog.getByTestId("game-log-lines").locator("[data-stream]").evaluateAll((rows) =>
    rows.map((row) => [row.getAttribute("data-stream"), row.children[0].textContent, row.children[1].textContent]),
  );

describe("the game console", () => {
  it("shows the lines heard while it was closed, in order and as text, and copies them", async () => {
    const app = await openRunningGame();
    const { page, bridge } = app;
    await bridge.emit("game:log", { stream: "stdout", line: "[main/INFO]: Starting" });
    await bridge.emit("game:log", { stream: "stderr", line: "<script>alert(1)</script> failed" });
    await bridge.emit("game:log", { stream: "stdout", line: "  indented\tline" });
    await bridge.emit("game:log", { stream: "weird", line: "" });

    const dialog = await openConsole(app);
    expect(await dialog.getByTestId("game-log-count").textContent()).toBe("4 рядки");
    expect(await rowsOf(dialog)).toEqual([
      ["stdout", "OUT", "[main/INFO]: Starting"],
      ["stderr", "ERR", "<script>alert(1)</script> failed"],
      ["stdout", "OUT", "  indented\tline"],
      ["stdout", "OUT", ""],
    ]);
    expect(await dialog.locator("script").count()).toBe(0);
    await keepShot(app, "game-console");

    await dialog.getByRole("button", { name: uk["game_log.copy"] }).click();
    await dialog.getByRole("button", { name: uk["game_log.copied"] }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(
      "[stdout] [main/INFO]: Starting\n[stderr] <script>alert(1)</script> failed\n[stdout]   indented\tline\n[weird] ",
    );
  });

  it("reads copied for two seconds, and copies an empty console as the empty text", async () => {
    const app = await openRunningGame();
    const { page, clock } = app;
    const dialog = await openConsole(app);
    await dialog.getByText(uk["game_log.empty"]).waitFor();
    await page.evaluate(() => navigator.clipboard.writeText("something else"));
    await pauseClock(app);
    await dialog.getByRole("button", { name: uk["game_log.copy"] }).click();
    await dialog.getByRole("button", { name: uk["game_log.copied"] }).waitFor({ state: "attached" });
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("");
    await clock.runFor(1_900);
    expect(await dialog.getByRole("button", { name: uk["game_log.copied"] }).count()).toBe(1);
    await clock.runFor(150);
    await dialog.getByRole("button", { name: uk["game_log.copy"] }).waitFor({ state: "attached" });
  });

  it("clears, stops the game without showing a failure, and closes by its button or the backdrop keeping the lines", async () => {
    const app = await openRunningGame();
    const { page, bridge } = app;
    await bridge.emit("game:log", { stream: "stdout", line: "kept" });
    let dialog = await openConsole(app);

    const stop = dialog.getByRole("button", { name: uk["game_log.kill"] });
    await stop.click();
    await dialog.getByRole("button", { name: uk["game_log.killing"] }).waitFor();
    expect(await dialog.getByRole("button", { name: uk["game_log.killing"] }).isDisabled()).toBe(true);
    await bridge.reject("kill_game", "No game process running");
    await stop.waitFor();
    expect(await stop.isEnabled()).toBe(true);
    expect(await bridge.calls("kill_game")).toHaveLength(1);
    expect(await dialog.getByText(uk["error.no_game_process"]).count()).toBe(0);

    await dialog.getByRole("button", { name: uk["app.window_close"] }).click();
    await dialog.waitFor({ state: "detached" });
    dialog = await openConsole(app);
    await dialog.getByText("kept").waitFor();
    await dialog.click({ position: { x: 20, y: 100 } });
    expect(await dialog.isVisible()).toBe(true);
    await page.mouse.click(10, 10);
    await dialog.waitFor({ state: "detached" });

    dialog = await openConsole(app);
    await dialog.getByRole("button", { name: uk["game_log.clear"] }).click();
    await dialog.getByText(uk["game_log.empty"]).waitFor();
    expect(await dialog.getByTestId("game-log-count").textContent()).toBe("0 рядків");
  });

  it("follows the newest line until scrolled up, and resumes from its button", async () => {
    const app = await openRunningGame();
    const dialog = await openConsole(app);
    const list = dialog.getByTestId("game-log-lines");
    const gap = () => list.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    await emitLines(app, 300, "line");
    await dialog.getByText("line 300", { exact: true }).waitFor();
    expect(await gap()).toBeLessThan(1);
    expect(await dialog.getByRole("button", { name: uk["game_log.scroll_bottom"] }).count()).toBe(0);

    await list.evaluate((el) => {
      el.scrollTop = el.scrollHeight - el.clientHeight - 200;
      el.dispatchEvent(new Event("scroll"));
    });
    const resume = dialog.getByRole("button", { name: uk["game_log.scroll_bottom"] });
    await resume.waitFor();
    await emitLines(app, 20, "more");
    // They came (the rows out of view are not drawn), and the view stayed.
    await dialog.getByTestId("game-log-count").filter({ hasText: "320 рядків" }).waitFor();
    expect(await gap()).toBeGreaterThan(200);

    await resume.click();
    await resume.waitFor({ state: "detached" });
    expect(await gap()).toBeLessThan(1);
    await emitLines(app, 5, "last");
    await dialog.getByText("last 5", { exact: true }).waitFor();
    expect(await gap()).toBeLessThan(1);
  });

  it("keeps at most 2001 lines", async () => {
    const app = await openRunningGame();
    await emitLines(app, 2002, "n");
    const dialog = await openConsole(app);
    await dialog.getByTestId("game-log-count").filter({ hasText: "2001 рядок" }).waitFor();
    await dialog.getByText("n 2002", { exact: true }).waitFor();
    // The oldest kept line, once scrolled to the top.
    await scrollToTop(dialog);
    await dialog.getByText("n 2", { exact: true }).waitFor();
    expect(await dialog.getByTestId("game-log-lines").locator("[data-stream]").first().textContent()).toBe("OUTn 2");
  });

  it("draws only the rows in view, one text line each, however long the lines", async () => {
    const app = await openRunningGame();
    const dialog = await openConsole(app);
    await app.page.evaluate(() => {
      const fake = (window as unknown as { __VORN_FAKE__: { emit(event: string, payload: unknown): number } }).__VORN_FAKE__;
      for (let i = 1; i <= 2001; i++) fake.emit("game:log", { stream: "stdout", line: `long ${i} `.padEnd(2048, "y") });
    });
    await dialog.getByText(/^long 2001 y+$/).waitFor();
    const rows = dialog.getByTestId("game-log-lines").locator("[data-stream]");
    expect(await rows.count()).toBeLessThan(100);
    // Layout heights: the dialog may still be scaling in as it opens.
    const heights = await rows.evaluateAll((all) => all.map((row) => (row as HTMLElement).offsetHeight));
    expect(new Set(heights)).toEqual(new Set([18]));
    await scrollToTop(dialog);
    await dialog.getByText(/^long 1 y+$/).waitFor();
  });

  it("draws the lines heard within a frame at once, the newest 2001 of a flood", async () => {
    const app = await openRunningGame();
    const dialog = await openConsole(app);
    await dialog.getByText(uk["game_log.empty"]).waitFor();
    await pauseClock(app);
    await emitLines(app, 5000, "flood");
    const count = dialog.getByTestId("game-log-count");
    expect(await count.textContent()).toBe("0 рядків");
    await app.clock.runFor(20);
    await count.filter({ hasText: "2001 рядок" }).waitFor({ state: "attached" });
    const rows = dialog.getByTestId("game-log-lines").locator("[data-stream]");
    expect(await rows.last().textContent()).toBe("ERRflood 5000");
    await scrollToTop(dialog);
    await app.clock.runFor(20);
    await dialog.getByText("flood 3000", { exact: true }).waitFor({ state: "attached" });
    expect(await rows.first().textContent()).toBe("ERRflood 3000");
  });

  it("ends its subscription when the player signs out", async () => {
    const app = await openRunningGame();
    expect(await app.bridge.listenerCount("game:log")).toBe(1);
    await signOutFromSettings(app.page);
    await app.page.getByRole("button", { name: uk["login.submit"] }).waitFor();
    // The signed-in views go once their screen has faded out above the sign-in.
    await app.page.getByRole("navigation").waitFor({ state: "detached" });
    expect(await app.bridge.listenerCount("game:log")).toBe(0);
    expect(await app.bridge.listenerCount("launch:status")).toBe(1);
  });
});
