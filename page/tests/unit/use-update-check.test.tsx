import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { DEFAULT_LOCALE, TEXT_TABLES } from "../../src/i18n";
import { useUpdateCheck } from "../../src/launcher/useUpdateCheck";
import { launcherFileNoticeKey, NOTICE_DISMISSED } from "../../src/lib/storage";
import type { LauncherInstallState, UpdateInfo } from "../../src/lib/types";
import { FakeShell } from "../support/fake-shell";
import { MapStorage, installStorage, removeStorage } from "../support/fake-storage";
import { advance, renderHook, run } from "../support/render-hook";

const CHECK = "check_for_update";
const STATE = "get_launcher_install_state";
const DOWNLOAD = "open_launcher_download";
const URL = "https://vornmarch.net/download";

const state = (fromUpdateDir: boolean, version = "0.5.4"): LauncherInstallState => ({
  current_version: version,
  current_path: "/home/ann/.local/share/vornmarch/update/vornmarch",
  running_from_update_dir: fromUpdateDir,
  official_download_url: URL,
});
const NO_UPDATE: UpdateInfo = { available: false, version: "0.5.4", size: null };

let shell: FakeShell;
let storage: MapStorage;
let writeText: ReturnType<typeof vi.fn<(text: string) => Promise<void>>>;

beforeEach(() => {
  shell = FakeShell.startWithFakeTimers();
  storage = new MapStorage();
  installStorage(storage);
  writeText = vi.fn<(text: string) => Promise<void>>(() => Promise.resolve());
  vi.stubGlobal("navigator", { clipboard: { writeText } });
});
afterEach(() => {
  vi.unstubAllGlobals();
  removeStorage();
  shell.stopWithRealTimers();
});

const checked = async (update: UpdateInfo | string, install: LauncherInstallState | string) => {
  const hook = await renderHook(() => useUpdateCheck(), undefined);
  await run(hook.current.start);
  await (typeof update === "string" ? shell.refuse(CHECK, update) : shell.answer(CHECK, update));
  await (typeof install === "string" ? shell.refuse(STATE, install) : shell.answer(STATE, install));
  return hook;
};

describe("useUpdateCheck", () => {
  it("asks for the update and the install state once per run", async () => {
    const hook = await renderHook(() => useUpdateCheck(), undefined);
    expect([shell.asked(CHECK), shell.asked(STATE)]).toEqual([0, 0]);
    await run(hook.current.start);
    await run(hook.current.start);
    expect([shell.asked(CHECK), shell.asked(STATE)]).toEqual([1, 1]);
  });

  it.each([
    // [case, update answer or failure, install state or failure, the update offered, the launch-file notice]
    ["an update", { available: true, version: "0.6.0", size: 48_000_000 }, state(true), { version: "0.6.0", size: 48_000_000 }, false],
    ["an update of unknown size", { available: true, version: "0.6.0" }, state(false), { version: "0.6.0", size: null }, false],
    ["no update, run from the update folder", NO_UPDATE, state(true), null, true],
    ["no update, run from elsewhere", NO_UPDATE, state(false), null, false],
    ["a failed check, run from the update folder", "Network error: timed out", state(true), null, true],
    ["a failed check and install state", "Network error: timed out", "Network error: timed out", null, false],
    ["no answer", null, state(true), null, true],
  ] as const)("with %s: offers %j, notice %j", async (_case, update, install, offered, notice) => {
    const hook = await checked(update as UpdateInfo | string, install);
    expect(hook.current.update).toEqual(offered);
    expect(hook.current.showNotice).toBe(notice);
    expect(hook.current.installError).toBeNull();
  });

  it.each([
    ["this version", "0.5.4", false],
    ["an older version", "0.5.3", true],
  ])("a notice put off for %s is %s shown", async (_case, version, shown) => {
    storage.setItem(launcherFileNoticeKey(version), NOTICE_DISMISSED);
    const hook = await checked(NO_UPDATE, state(true, "0.5.4"));
    expect(hook.current.showNotice).toBe(shown);
  });

  it("puts the notice off for this version, also for the next run", async () => {
    const hook = await checked(NO_UPDATE, state(true));
    await run(hook.current.dismissNotice);
    expect(hook.current.showNotice).toBe(false);
    expect(storage.getItem(launcherFileNoticeKey("0.5.4"))).toBe(NOTICE_DISMISSED);
    const next = await checked(NO_UPDATE, state(true));
    expect(next.current.showNotice).toBe(false);
  });

  it.each([
    ["with no text", "", TEXT_TABLES[DEFAULT_LOCALE]["update.error"]],
    ["with its own text", "xdg-open: no method available", "xdg-open: no method available"],
  ])("an install that fails %s says so, and the next try clears it", async (_case, failure, shown) => {
    const hook = await checked({ available: true, version: "0.6.0", size: null }, state(false));
    await run(hook.current.install);
    await shell.refuse(DOWNLOAD, failure);
    expect(hook.current.installError).toBe(shown);
    await run(hook.current.install);
    expect(hook.current.installError).toBeNull();
    await shell.answer(DOWNLOAD);
    expect(hook.current.installError).toBeNull();
    expect(shell.asked(DOWNLOAD)).toBe(2);
  });

  it("copies the download link and says so for a while, from the last copy on", async () => {
    const hook = await checked(NO_UPDATE, state(true));
    await run(hook.current.copyDownloadLink);
    expect(writeText).toHaveBeenCalledExactlyOnceWith(URL);
    expect(hook.current.linkCopied).toBe(true);
    await advance(1000);
    await run(hook.current.copyDownloadLink);
    await advance(1799);
    expect(hook.current.linkCopied).toBe(true);
    await advance(1);
    expect(hook.current.linkCopied).toBe(false);
  });

  it("says nothing was copied when the clipboard refuses", async () => {
    writeText.mockRejectedValue(new Error("NotAllowedError"));
    const hook = await checked(NO_UPDATE, state(true));
    await run(hook.current.copyDownloadLink);
    expect(writeText).toHaveBeenCalledOnce();
    expect(hook.current.linkCopied).toBe(false);
  });

  it("copies nothing before the install state is known", async () => {
    const hook = await renderHook(() => useUpdateCheck(), undefined);
    await run(hook.current.copyDownloadLink);
    expect(writeText).not.toHaveBeenCalled();
    expect(hook.current.linkCopied).toBe(false);
  });
});
