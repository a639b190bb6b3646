import type { KeyboardEvent } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { DEFAULT_LOCALE, TEXT_TABLES } from "../../src/i18n";
import type { RecordedKey } from "../../src/launcher/settings/settingsRules";
import { useOverlaySettings } from "../../src/launcher/settings/useOverlaySettings";
import { FakeShell } from "../support/fake-shell";
import { keyPress } from "../support/key-press";
import { advance, renderHook, run } from "../support/render-hook";

const GET_HOTKEY = "get_overlay_hotkey";
const SET_HOTKEY = "set_overlay_hotkey";
const GET_INDICATOR = "get_overlay_indicator_enabled";
const SET_INDICATOR = "set_overlay_indicator_enabled";
const HOTKEY_ERROR = TEXT_TABLES[DEFAULT_LOCALE]["settings.hotkey_error"];

let shell: FakeShell;
beforeEach(() => (shell = FakeShell.startWithFakeTimers()));
afterEach(() => shell.stopWithRealTimers());

const press = (code: string, key: string, modifiers: Partial<RecordedKey> = {}) =>
  ({ ...keyPress(code, key, modifiers), preventDefault: vi.fn(), stopPropagation: vi.fn() }) as unknown as KeyboardEvent<
    HTMLButtonElement
  > & { preventDefault: ReturnType<typeof vi.fn> };

// Read, with both reads answered.
const opened = async (hotkey: unknown = "Shift+Tab", indicator: unknown = true) => {
  const hook = await renderHook(() => useOverlaySettings(), undefined);
  await shell.answer(GET_HOTKEY, hotkey);
  await shell.answer(GET_INDICATOR, indicator);
  return hook;
};

// A hotkey recorded, not yet applied.
const recorded = async () => {
  const hook = await opened();
  await run(hook.current.toggleRecording);
  await run(() => hook.current.onRecorderKey(press("KeyO", "щ", { ctrlKey: true })));
  expect(hook.current.pendingHotkey).toBe("Ctrl+O");
  return hook;
};

describe("useOverlaySettings", () => {
  it("shows the start values until the reads answer, then what they read", async () => {
    const hook = await renderHook(() => useOverlaySettings(), undefined);
    expect([hook.current.hotkey, hook.current.indicator]).toEqual(["Shift+Tab", true]);
    await shell.answer(GET_HOTKEY, "Ctrl+Alt+O");
    await shell.answer(GET_INDICATOR, false);
    expect([hook.current.hotkey, hook.current.indicator]).toEqual(["Ctrl+Alt+O", false]);
  });

  it.each([
    ["fail", (shell: FakeShell) => shell.refuse(GET_HOTKEY, "no").then(() => shell.refuse(GET_INDICATOR, "no")), true],
    ["answer nothing usable", (shell: FakeShell) => shell.answer(GET_HOTKEY, 5).then(() => shell.answer(GET_INDICATOR, "yes")), false],
  ])("keeps the start hotkey when the reads %s", async (_case, respond, indicator) => {
    const hook = await renderHook(() => useOverlaySettings(), undefined);
    await respond(shell);
    expect([hook.current.hotkey, hook.current.indicator]).toEqual(["Shift+Tab", indicator]);
  });

  it("records a key press with a modifier as the hotkey to apply, by its physical key", async () => {
    const hook = await opened();
    await run(hook.current.toggleRecording);
    expect(hook.current.recording).toBe(true);
    const shift = press("ShiftLeft", "Shift", { shiftKey: true });
    await run(() => hook.current.onRecorderKey(shift));
    expect(hook.current).toMatchObject({ recording: true, pendingHotkey: null, hotkeyError: null });
    await run(() => hook.current.onRecorderKey(press("KeyO", "щ", { ctrlKey: true })));
    expect(hook.current).toMatchObject({ recording: false, pendingHotkey: "Ctrl+O", hotkeyError: null, hotkey: "Shift+Tab" });
    expect(shell.asked(SET_HOTKEY)).toBe(0);
  });

  it("refuses a lone key and goes on recording; Escape cancels", async () => {
    const hook = await opened();
    await run(hook.current.toggleRecording);
    await run(() => hook.current.onRecorderKey(press("KeyA", "a")));
    expect(hook.current).toMatchObject({ recording: true, pendingHotkey: null, hotkeyError: HOTKEY_ERROR });
    await run(() => hook.current.onRecorderKey(press("Escape", "Escape")));
    expect(hook.current).toMatchObject({ recording: false, pendingHotkey: null, hotkeyError: null });
  });

  it("leaves key presses alone while not recording", async () => {
    const hook = await opened();
    const key = press("KeyO", "o", { ctrlKey: true });
    await run(() => hook.current.onRecorderKey(key));
    expect(key.preventDefault).not.toHaveBeenCalled();
    expect(hook.current.pendingHotkey).toBeNull();
  });

  it("a recording stopped by its button drops the recorded hotkey", async () => {
    const hook = await recorded();
    await run(hook.current.toggleRecording);
    await run(hook.current.toggleRecording);
    expect(hook.current).toMatchObject({ recording: false, pendingHotkey: null });
  });

  it("applies the recorded hotkey and says so for a while", async () => {
    const hook = await recorded();
    await run(hook.current.applyHotkey);
    expect(shell.argsOf(SET_HOTKEY)).toEqual([{ shortcut: "Ctrl+O" }]);
    expect(hook.current.hotkey).toBe("Shift+Tab");
    await shell.answer(SET_HOTKEY);
    expect(hook.current).toMatchObject({ hotkey: "Ctrl+O", pendingHotkey: null, hotkeySaved: true, hotkeyError: null });
    await advance(1799);
    expect(hook.current.hotkeySaved).toBe(true);
    await advance(1);
    expect(hook.current.hotkeySaved).toBe(false);
  });

  it("a refused hotkey keeps the one in use and the recorded one to apply", async () => {
    const hook = await recorded();
    await run(hook.current.applyHotkey);
    await shell.refuse(SET_HOTKEY, "the hotkey is taken");
    expect(hook.current).toMatchObject({ hotkey: "Shift+Tab", pendingHotkey: "Ctrl+O", hotkeySaved: false, hotkeyError: HOTKEY_ERROR });
  });

  it("applies nothing when nothing was recorded", async () => {
    const hook = await opened();
    await run(hook.current.applyHotkey);
    expect(shell.asked(SET_HOTKEY)).toBe(0);
  });

  it.each([
    ["holds", (shell: FakeShell) => shell.answer(SET_INDICATOR), false],
    ["is switched back when it fails", (shell: FakeShell) => shell.refuse(SET_INDICATOR, "no"), true],
  ])("the indicator switches at once and %s", async (_case, respond, after) => {
    const hook = await opened();
    await run(() => hook.current.setIndicatorEnabled(false));
    expect(hook.current.indicator).toBe(false);
    expect(shell.argsOf(SET_INDICATOR)).toEqual([{ enabled: false }]);
    await respond(shell);
    expect(hook.current.indicator).toBe(after);
  });
});
