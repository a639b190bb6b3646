import { describe, expect, it } from "vitest";

import { TEXT_TABLES, type Locale, type TextKey } from "../../src/i18n";
import { formatErrorWith, translate } from "../../src/i18n/translate";
import { LaunchController, type LaunchCommands, type LaunchTexts } from "../../src/launcher/home/launchController";
import type { PackSummary } from "../../src/lib/types";

const uk = TEXT_TABLES.uk;

function textsOf(locale: { current: Locale }): () => LaunchTexts {
  return () => ({
    t: (key: TextKey, ...args: unknown[]) => translate(TEXT_TABLES[locale.current], key, args),
    formatError: (error: unknown, key: TextKey) => formatErrorWith(TEXT_TABLES[locale.current], error, key),
  });
}

const PACK: PackSummary = {
  id: "p1",
  name: "One",
  description: null,
  mc_version: "1.20.1",
  java_version: 17,
  server_address: "one.test",
  server_port: 25565,
  min_ram: 1024,
  rec_ram: 4096,
  is_dev: false,
  can_download: true,
};

type Step = "check_java" | "download_java" | "download_pack" | "launch_game";

// Commands that record their calls and answer from a script; the failing one
// rejects with the given text.
function scriptedCommands(javaReady: boolean, failAt?: Step, failure = "boom") {
  const calls: [Step, unknown[]][] = [];
  const answer = <T>(step: Step, args: unknown[], value: T): Promise<T> => {
    calls.push([step, args]);
    return step === failAt ? Promise.reject(failure) : Promise.resolve(value);
  };
  const commands: LaunchCommands = {
    checkJava: (version) => answer("check_java", [version], javaReady),
    downloadJava: (version) => answer("download_java", [version], undefined),
    downloadPack: (packId, ids) => answer("download_pack", [packId, ids], undefined),
    launchGame: (packId, ramMb, ids) => answer("launch_game", [packId, ramMb, ids], undefined),
  };
  return { calls, commands };
}

function controller(commands: LaunchCommands, locale = { current: "uk" as Locale }) {
  let now = 0;
  const launch = new LaunchController({ texts: textsOf(locale), commands, now: () => now, timeOfDay: () => "10:00:00" });
  return { launch, advance: (ms: number) => (now += ms), messages: () => launch.getSnapshot().log.map((entry) => entry.message) };
}

describe("the launch sequence", () => {
  const begin = [uk["home.checking_java_ver"].replace("{0}", "17")];
  const found = [uk["home.java_found"].replace("{0}", "17")];
  const installed = [uk["home.java_not_found"].replace("{0}", "17"), uk["home.java_installed"]];
  const files = [uk["home.checking_files_log"], uk["home.files_ok"]];
  const launching = [uk["home.launching_mc"]];
  const failed = (message: string) => [uk["home.error_log"].replace("{0}", message)];

  it.each([
    {
      name: "Java present",
      javaReady: true,
      failAt: undefined,
      steps: ["check_java", "download_pack", "launch_game"],
      log: [...begin, ...found, ...files, ...launching],
      phase: "launching",
    },
    {
      name: "Java missing",
      javaReady: false,
      failAt: undefined,
      steps: ["check_java", "download_java", "download_pack", "launch_game"],
      log: [...begin, ...installed, ...files, ...launching],
      phase: "launching",
    },
    {
      name: "check_java fails",
      javaReady: true,
      failAt: "check_java",
      failure: "Network error: boom",
      steps: ["check_java"],
      log: [...begin, ...failed(uk["error.network"])],
      phase: "error",
    },
    {
      name: "download_java fails",
      javaReady: false,
      failAt: "download_java",
      failure: "Server did not provide Java manifest signature.",
      steps: ["check_java", "download_java"],
      log: [...begin, uk["home.java_not_found"].replace("{0}", "17"), ...failed("Server did not provide Java manifest signature.")],
      phase: "error",
    },
    {
      name: "download_pack fails",
      javaReady: true,
      failAt: "download_pack",
      failure: "Unsafe manifest path blocked: ../x",
      steps: ["check_java", "download_pack"],
      log: [...begin, ...found, uk["home.checking_files_log"], ...failed("Unsafe manifest path blocked: ../x")],
      phase: "error",
    },
    {
      name: "launch_game fails",
      javaReady: true,
      failAt: "launch_game",
      failure: "Java 17 not found. Please download it in Settings.",
      steps: ["check_java", "download_pack", "launch_game"],
      log: [...begin, ...found, ...files, ...launching, ...failed(uk["error.java_missing"])],
      phase: "error",
    },
    {
      name: "the launch's renewal meets an outage",
      javaReady: true,
      failAt: "launch_game",
      failure: "Network error: refresh launch session failed (503): Service Unavailable",
      steps: ["check_java", "download_pack", "launch_game"],
      log: [...begin, ...found, ...files, ...launching, ...failed(uk["error.network"])],
      phase: "error",
    },
    {
      name: "a blank failure text",
      javaReady: true,
      failAt: "launch_game",
      failure: " \n",
      steps: ["check_java", "download_pack", "launch_game"],
      log: [...begin, ...found, ...files, ...launching, ...failed(uk["home.error_occurred"])],
      phase: "error",
    },
    {
      name: "an empty failure text",
      javaReady: true,
      failAt: "launch_game",
      failure: "",
      steps: ["check_java", "download_pack", "launch_game"],
      log: [...begin, ...found, ...files, ...launching, ...failed(uk["home.error_occurred"])],
      phase: "error",
    },
  ] as const)("$name", async (row) => {
    const { calls, commands } = scriptedCommands(row.javaReady, row.failAt, "failure" in row ? row.failure : undefined);
    const { launch, messages } = controller(commands);
    const begun: string[] = [];
    await launch.launch({ pack: PACK, ramMb: 6144, optionalIds: async () => ["m1"], onBegin: (id) => begun.push(id) });
    expect(calls.map(([step]) => step)).toEqual(row.steps);
    expect(begun).toEqual(["p1"]);
    expect(messages()).toEqual(row.log);
    const state = launch.getSnapshot();
    expect(state.phase).toBe(row.phase);
    expect(state.logArmed).toBe(true);
    if (row.phase === "error") expect(state.error).toBe(row.log[row.log.length - 1].slice(uk["home.error_log"].indexOf("{0}")));
    else expect(state.error).toBeNull();
  });

  it("sends the pack, the memory taken at the press and the same optional ids to both calls", async () => {
    const { calls, commands } = scriptedCommands(false);
    const { launch } = controller(commands);
    await launch.launch({ pack: { ...PACK, java_version: 21 }, ramMb: 6144, optionalIds: async () => ["m1", "m2"] });
    expect(calls).toEqual([
      ["check_java", [21]],
      ["download_java", [21]],
      ["download_pack", ["p1", ["m1", "m2"]]],
      ["launch_game", ["p1", 6144, ["m1", "m2"]]],
    ]);
  });

  it("ends a pack that cannot be downloaded at once, without any call", async () => {
    const { calls, commands } = scriptedCommands(true);
    const { launch, messages } = controller(commands);
    const begun: string[] = [];
    await launch.launch({ pack: { ...PACK, is_dev: true, can_download: false }, ramMb: 4096, optionalIds: async () => [], onBegin: (id) => begun.push(id) });
    expect(calls).toEqual([]);
    expect(begun).toEqual([]);
    expect(launch.getSnapshot()).toMatchObject({ phase: "error", error: uk["home.dev_pack_locked"], logArmed: false });
    expect(messages()).toEqual([uk["home.dev_pack_locked"]]);
  });

  it("refuses a second launch while one is under way or a game runs, and allows one after the game stopped", async () => {
    let answerCheck: (ready: boolean) => void = () => undefined;
    const checks: number[] = [];
    const { commands } = scriptedCommands(true);
    commands.checkJava = (version) => {
      checks.push(version);
      return new Promise((resolve) => (answerCheck = resolve));
    };
    const { launch } = controller(commands);
    const request = { pack: PACK, ramMb: 4096, optionalIds: async () => [] };
    const first = launch.launch(request);
    expect(launch.getSnapshot().phase).toBe("checking_java");
    await launch.launch(request);
    expect(checks).toEqual([17]);
    answerCheck(true);
    await first;
    launch.onLaunchStatus({ status: "running" });
    await launch.launch(request);
    expect(checks).toEqual([17]);
    launch.onLaunchStatus({ status: "stopped" });
    expect(launch.canLaunch()).toBe(true);
  });

  it("starts each launch with an empty log, no error and zeroed progress", async () => {
    const { commands } = scriptedCommands(true, "check_java", "Not logged in");
    const { launch, advance } = controller(commands);
    await launch.launch({ pack: PACK, ramMb: 4096, optionalIds: async () => [] });
    advance(2_000);
    launch.onDownloadProgress({ current: 1, total: 2, file: "a", percent: 50, downloaded_bytes: 10, total_bytes: 20 });
    expect(launch.getSnapshot().error).toBe(uk["error.not_logged_in"]);
    commands.checkJava = () => new Promise(() => undefined);
    void launch.launch({ pack: PACK, ramMb: 4096, optionalIds: async () => [] });
    expect(launch.getSnapshot()).toMatchObject({
      phase: "checking_java",
      error: null,
      percent: 0,
      downloadedBytes: 0,
      totalBytes: 0,
      speed: 0,
      sample: { bytes: 0, at: 2_000 },
      log: [{ message: uk["home.checking_java_ver"].replace("{0}", "17") }],
    });
  });
});

describe("events", () => {
  it("apply progress, speed, file lines, removals and status whatever the phase", () => {
    const { commands } = scriptedCommands(true);
    const { launch, advance, messages } = controller(commands);
    launch.onJavaProgress({ done: 1, total: 4, percent: null, downloaded_bytes: 1024, total_bytes: 4096 });
    expect(launch.getSnapshot()).toMatchObject({ percent: null, label: "Java: 1 / 4", downloadedBytes: 1024, totalBytes: 4096, speed: 0 });
    advance(400);
    launch.onDownloadProgress({ current: 3, total: 9, file: "x", percent: 33.3, downloaded_bytes: 2048, total_bytes: 8192 });
    expect(launch.getSnapshot()).toMatchObject({ percent: 33.3, label: "3 / 9", speed: 0 });
    launch.onDownloadFile({ path: "mods/a.jar", status: "retrying_slow" });
    launch.onSyncRemoved({ path: "mods/old.jar", reason: "unlisted" });
    launch.onLaunchStatus({ status: "starting" });
    expect(launch.getSnapshot().phase).toBe("launching");
    launch.onLaunchStatus({ status: "running" });
    expect(launch.getSnapshot().phase).toBe("running");
    launch.onLaunchStatus({ status: "paused" });
    expect(launch.getSnapshot().phase).toBe("running");
    launch.onLaunchStatus({ status: "stopped" });
    expect(launch.getSnapshot().phase).toBe("done");
    expect(messages()).toEqual([
      "↻ mods/a.jar (slow)",
      `✗ ${uk["home.removed"].replace("{0}", "mods/old.jar")}`,
      uk["home.starting_game"],
      uk["home.game_started"],
      uk["home.game_stopped"],
    ]);
  });

  it("computes the speed from samples more than half a second apart", () => {
    const { commands } = scriptedCommands(true);
    const { launch, advance } = controller(commands);
    const progress = (bytes: number) =>
      launch.onDownloadProgress({ current: 0, total: 1, file: "", percent: 0, downloaded_bytes: bytes, total_bytes: 1 << 30 });
    advance(1_000);
    progress(3 * 1024 * 1024);
    expect(launch.getSnapshot().speed).toBe(3 * 1024 * 1024);
    advance(300);
    progress(9 * 1024 * 1024);
    expect(launch.getSnapshot().speed).toBe(3 * 1024 * 1024);
    advance(300);
    progress(9 * 1024 * 1024);
    expect(launch.getSnapshot().speed).toBeCloseTo((6 * 1024 * 1024) / 0.6, 3);
  });

  it("writes lines in the language current at the moment", () => {
    const locale = { current: "uk" as Locale };
    const { commands } = scriptedCommands(true);
    const { launch, messages } = controller(commands, locale);
    launch.onLaunchStatus({ status: "running" });
    locale.current = "ru";
    launch.onLaunchStatus({ status: "stopped" });
    expect(messages()).toEqual([uk["home.game_started"], TEXT_TABLES.ru["home.game_stopped"]]);
  });

  it("keeps the newest 200 entries before appending one, so 201 at most", () => {
    const { commands } = scriptedCommands(true);
    const { launch, messages } = controller(commands);
    for (let i = 1; i <= 202; i++) launch.appendLog(`line ${i}`);
    expect(messages()).toHaveLength(201);
    expect(messages()[0]).toBe("line 2");
    expect(messages()[200]).toBe("line 202");
    expect(launch.getSnapshot().log.map((entry) => entry.time)).toEqual(Array(201).fill("10:00:00"));
  });

  it("applies a run of events at once and tells its subscribers once, after their task", () => {
    const { commands } = scriptedCommands(true);
    const frames: (() => void)[] = [];
    const launch = new LaunchController({
      texts: textsOf({ current: "uk" }),
      commands,
      now: () => 0,
      timeOfDay: () => "10:00:00",
      afterTask: (callback) => frames.push(callback),
    });
    let seen = 0;
    launch.subscribe(() => seen++);
    for (let i = 1; i <= 5_000; i++) {
      launch.onDownloadFile({ path: `f${i}`, status: "downloading" });
      launch.onDownloadProgress({ current: i - 1, total: 5_000, file: `f${i}`, percent: 1, downloaded_bytes: i, total_bytes: 5_000 });
      launch.onDownloadFile({ path: `f${i}`, status: "done" });
    }
    launch.onSyncRemoved({ path: "mods/old.jar", reason: "unlisted" });
    expect(seen).toBe(0);
    expect(frames).toHaveLength(1);
    const state = launch.getSnapshot();
    expect(state).toMatchObject({ label: "4999 / 5000", downloadedBytes: 5_000 });
    expect(state.log).toHaveLength(201);
    expect(state.log[199].message).toBe("✔ f5000");
    expect(state.log[200].message).toBe(`✗ ${uk["home.removed"].replace("{0}", "mods/old.jar")}`);
    expect(launch.getSnapshot()).toBe(state);
    frames.shift()?.();
    expect(seen).toBe(1);
    launch.onDownloadProgress({ current: 5_000, total: 5_000, file: "x", percent: 100, downloaded_bytes: 5_000, total_bytes: 5_000 });
    expect(frames).toHaveLength(1);
    expect(launch.getSnapshot().label).toBe("5000 / 5000");
  });

  it("tells its subscribers of every change and stops when unsubscribed", () => {
    const { commands } = scriptedCommands(true);
    const { launch } = controller(commands);
    let seen = 0;
    const stop = launch.subscribe(() => seen++);
    launch.appendLog("a");
    stop();
    launch.appendLog("b");
    expect(seen).toBe(1);
  });
});

describe("sign-out", () => {
  it("clears the state when nothing runs, and keeps it while a launch is under way or a game runs", () => {
    const { commands } = scriptedCommands(true);
    const { launch } = controller(commands);
    for (const [status, kept] of [
      ["running", true],
      ["starting", true],
      ["stopped", false],
    ] as const) {
      launch.onLaunchStatus({ status });
      launch.appendLog("x");
      launch.resetIfIdle();
      expect(launch.getSnapshot().log.length > 0, status).toBe(kept);
    }
    expect(launch.getSnapshot()).toMatchObject({ phase: "idle", log: [], error: null, logArmed: false });
  });
});
