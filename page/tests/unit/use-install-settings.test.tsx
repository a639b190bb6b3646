import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { DEFAULT_LOCALE, TEXT_TABLES, translate } from "../../src/i18n";
import { useInstallSettings } from "../../src/launcher/settings/useInstallSettings";
import { FakeShell } from "../support/fake-shell";
import { advance, renderHook, run } from "../support/render-hook";

const DEFAULT_DIR = "get_default_install_dir";
const MEMORY = "get_system_memory_mb";
const SAVE = "save_settings";
const PICK = "plugin:dialog|open";
const TEXTS = TEXT_TABLES[DEFAULT_LOCALE];
const HOME_GAMES = "/home/ann/.local/share/vornmarch/games";

let shell: FakeShell;
beforeEach(() => (shell = FakeShell.startWithFakeTimers()));
afterEach(() => shell.stopWithRealTimers());

interface Held {
  ramMb: number;
  installDir: string | null;
}

// The settings as the launcher window holds them, changed by an apply or
// from outside.
function useHeldSettings(start: Held) {
  const [ramMb, setRamMb] = useState(start.ramMb);
  const [installDir, setInstallDir] = useState(start.installDir);
  const settings = useInstallSettings({ ramMb, onRamChange: setRamMb, installDir, onInstallDirChange: setInstallDir });
  return { held: { ramMb, installDir }, hold: { setRamMb, setInstallDir }, settings };
}

// Open, with the machine's memory and the default folder answered.
const opened = async (held: Held, totalMb: number | string = 16_384, defaultDir = HOME_GAMES) => {
  const hook = await renderHook(useHeldSettings, held);
  await shell.answer(DEFAULT_DIR, defaultDir);
  await (typeof totalMb === "string" ? shell.refuse(MEMORY, totalMb) : shell.answer(MEMORY, totalMb));
  return hook;
};

describe("useInstallSettings", () => {
  it("starts from the held values while the machine's memory is unknown", async () => {
    const hook = await renderHook(useHeldSettings, { ramMb: 4096, installDir: "/games/vorn" });
    expect(hook.current.settings).toMatchObject({
      totalMb: 16_384,
      machineMax: 14_336,
      gameRam: 4096,
      reserve: 12_288,
      chosenFolder: "/games/vorn",
      dirty: false,
      status: "idle",
      statusKey: "settings.status_ready",
    });
  });

  it.each([
    // [case, machine's memory answer, held memory, memory shown, most offered, presets]
    ["a small machine", 8192, 8192, 6144, 6144, [2048, 4096, 6144]],
    ["a large machine", 32_768, 8192, 8192, 30_720, [2048, 4096, 6144, 30_720]],
    ["an unknown size", "no /proc/meminfo", 3072, 3072, 14_336, [2048, 4096, 6144, 14_336]],
  ] as const)("on %s shows the memory within the machine's limit", async (_case, totalMb, ramMb, gameRam, machineMax, presets) => {
    const hook = await opened({ ramMb, installDir: null }, totalMb);
    const { settings } = hook.current;
    expect({ gameRam: settings.gameRam, machineMax: settings.machineMax, dirty: settings.dirty }).toEqual({ gameRam, machineMax, dirty: false });
    expect(settings.reserve).toBe(settings.totalMb - gameRam);
    expect(settings.presets.map((preset) => preset.value)).toEqual(presets);
  });

  it("with no folder held shows the default one, unchanged", async () => {
    const hook = await opened({ ramMb: 4096, installDir: null });
    expect(hook.current.settings).toMatchObject({ chosenFolder: HOME_GAMES, folderChanged: false, dirty: false });
  });

  it("an edit is held back until applied, or reverted", async () => {
    const hook = await opened({ ramMb: 4096, installDir: "/games/vorn" });
    await run(() => hook.current.settings.editRam(5000));
    expect(hook.current.settings).toMatchObject({ gameRam: 5120, dirty: true, statusKey: "settings.status_unsaved" });
    await run(() => hook.current.settings.editRam(999_999));
    expect(hook.current.settings.gameRam).toBe(14_336);
    await run(() => hook.current.settings.useDefaultFolder());
    expect(hook.current.settings).toMatchObject({ chosenFolder: HOME_GAMES, folderChanged: true });
    expect(hook.current.held).toEqual({ ramMb: 4096, installDir: "/games/vorn" });
    await run(hook.current.settings.revertSettings);
    expect(hook.current.settings).toMatchObject({ gameRam: 4096, chosenFolder: "/games/vorn", dirty: false });
    expect(shell.asked(SAVE)).toBe(0);
  });

  it("applies memory and folder together, then says it saved for a while", async () => {
    const hook = await opened({ ramMb: 4096, installDir: null });
    await run(() => hook.current.settings.editRam(6144));
    await run(hook.current.settings.applySettings);
    expect(shell.argsOf(SAVE)).toEqual([{ ramMb: 6144, installDir: HOME_GAMES }]);
    expect(hook.current.settings).toMatchObject({ status: "saving", statusKey: "settings.status_saving" });
    await shell.answer(SAVE);
    expect(hook.current.held).toEqual({ ramMb: 6144, installDir: HOME_GAMES });
    expect(hook.current.settings).toMatchObject({ status: "saved", dirty: false, saveError: null });
    await advance(2199);
    expect(hook.current.settings.status).toBe("saved");
    await advance(1);
    expect(hook.current.settings).toMatchObject({ status: "idle", statusKey: "settings.status_ready" });
  });

  it("a failed apply keeps the edit and offers it again", async () => {
    const hook = await opened({ ramMb: 4096, installDir: "/games/vorn" });
    await run(() => hook.current.settings.editRam(6144));
    await run(hook.current.settings.applySettings);
    await shell.refuse(SAVE, "");
    expect(hook.current.settings).toMatchObject({
      status: "error",
      saveError: TEXTS["settings.save_error"],
      folderError: null,
      gameRam: 6144,
      dirty: true,
      statusKey: "settings.status_unsaved",
    });
    expect(hook.current.held).toEqual({ ramMb: 4096, installDir: "/games/vorn" });
  });

  it("a refused folder is told under the folder for as long as it is the one chosen", async () => {
    const refused = "/mnt/a:b";
    const hook = await opened({ ramMb: 4096, installDir: refused });
    await run(hook.current.settings.applySettings);
    await shell.refuse(SAVE, `Install folder refused: ${refused} (Java cannot run from a folder whose path holds ":")`);
    const told = translate(TEXTS, "error.install_dir_separator", [refused, ":"]);
    expect(hook.current.settings).toMatchObject({ status: "error", saveError: null, folderError: told });
    await run(hook.current.settings.useDefaultFolder);
    expect(hook.current.settings.folderError).toBeNull();
    await run(hook.current.settings.browseInstallDir);
    await shell.answer(PICK, refused);
    expect(hook.current.settings).toMatchObject({ chosenFolder: refused, folderError: told });
  });

  it.each([
    ["a folder", (shell: FakeShell) => shell.answer(PICK, "/games/other"), "/games/other", null],
    ["nothing (cancelled)", (shell: FakeShell) => shell.answer(PICK, null), "/games/vorn", null],
    ["a failure", (shell: FakeShell) => shell.refuse(PICK, "the chosen path cannot be used"), "/games/vorn", TEXTS["error.picked_folder_not_text"]],
  ])("the picker, opened at the folder shown, answering %s", async (_case, respond, chosenFolder, saveError) => {
    const hook = await opened({ ramMb: 4096, installDir: "/games/vorn" });
    await run(hook.current.settings.browseInstallDir);
    await respond(shell);
    expect(shell.argsOf(PICK)).toEqual([{ directory: true, title: TEXTS["settings.select_folder"], defaultPath: "/games/vorn" }]);
    expect(hook.current.settings).toMatchObject({ chosenFolder, saveError, folderChanged: chosenFolder !== "/games/vorn" });
  });

  it("held values changed from outside replace an edit not applied", async () => {
    const hook = await opened({ ramMb: 4096, installDir: "/games/vorn" });
    await run(() => hook.current.settings.editRam(6144));
    await run(() => hook.current.hold.setRamMb(2048));
    expect(hook.current.settings).toMatchObject({ gameRam: 2048, dirty: false });
    await run(hook.current.settings.useDefaultFolder);
    await run(() => hook.current.hold.setInstallDir("/games/third"));
    expect(hook.current.settings).toMatchObject({ chosenFolder: "/games/third", dirty: false });
  });
});
