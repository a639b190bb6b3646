import { describe, expect, it } from "vitest";

import { maxGameRamMb } from "../../src/lib/ram";
import {
  formatHotkey,
  hotkeyKeyName,
  memoryPresets,
  recordHotkeyKey,
  settingsStatusKey,
} from "../../src/launcher/settings/settingsRules";
import { keyPress as press } from "../support/key-press";

describe("recordHotkeyKey", () => {
  it.each([
    // Cyrillic layout: the key text is the Cyrillic letter, the name comes from the physical key.
    ["Ctrl+Shift+О under a Cyrillic layout", press("KeyO", "Щ", { ctrlKey: true, shiftKey: true }), { kind: "hotkey", hotkey: "Ctrl+Shift+O" }],
    ["Alt+Ф", press("KeyA", "ф", { altKey: true }), { kind: "hotkey", hotkey: "Alt+A" }],
    ["Ctrl+. on the Cyrillic ю key", press("Period", "ю", { ctrlKey: true }), { kind: "hotkey", hotkey: "Ctrl+." }],
    ["all four modifiers in their order", press("KeyK", "k", { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }), { kind: "hotkey", hotkey: "Ctrl+Alt+Shift+CommandOrControl+K" }],
    ["the Windows key with K", press("KeyK", "k", { metaKey: true }), { kind: "hotkey", hotkey: "CommandOrControl+K" }],
    ["Ctrl+Space", press("Space", " ", { ctrlKey: true }), { kind: "hotkey", hotkey: "Ctrl+Space" }],
    ["Shift then Tab", press("Tab", "Tab", { shiftKey: true }), { kind: "hotkey", hotkey: "Shift+Tab" }],
    ["Ctrl+1 on the digit row", press("Digit1", "!", { ctrlKey: true }), { kind: "hotkey", hotkey: "Ctrl+1" }],
    ["Ctrl with the keypad plus", press("NumpadAdd", "+", { ctrlKey: true }), { kind: "hotkey", hotkey: "Ctrl+NumpadAdd" }],
    ["Ctrl with the keypad 1", press("Numpad1", "1", { ctrlKey: true }), { kind: "hotkey", hotkey: "Ctrl+Numpad1" }],
    ["Ctrl with the keypad 1, Num Lock off", press("Numpad1", "End", { ctrlKey: true }), { kind: "hotkey", hotkey: "Ctrl+Numpad1" }],
    ["Alt with the keypad Enter", press("NumpadEnter", "Enter", { altKey: true }), { kind: "hotkey", hotkey: "Alt+NumpadEnter" }],
    ["Alt with the main Enter", press("Enter", "Enter", { altKey: true }), { kind: "hotkey", hotkey: "Alt+Enter" }],
    ["Ctrl with the ISO key beside left Shift", press("IntlBackslash", "\\", { ctrlKey: true }), { kind: "hotkey", hotkey: "Ctrl+IntlBackslash" }],
    ["Ctrl with the backslash key", press("Backslash", "\\", { ctrlKey: true }), { kind: "hotkey", hotkey: "Ctrl+\\" }],
    ["the keypad 5 alone", press("Numpad5", "5"), { kind: "refused" }],
    ["Alt+ArrowUp", press("ArrowUp", "ArrowUp", { altKey: true }), { kind: "hotkey", hotkey: "Alt+ArrowUp" }],
    ["F1 alone", press("F1", "F1"), { kind: "hotkey", hotkey: "F1" }],
    ["F8 alone", press("F8", "F8"), { kind: "hotkey", hotkey: "F8" }],
    ["F12 alone", press("F12", "F12"), { kind: "hotkey", hotkey: "F12" }],
    ["Shift+F13", press("F13", "F13", { shiftKey: true }), { kind: "hotkey", hotkey: "Shift+F13" }],
    ["F13 alone", press("F13", "F13"), { kind: "refused" }],
    ["F0 alone", press("F0", "F0"), { kind: "refused" }],
    ["a letter alone", press("KeyA", "a"), { kind: "refused" }],
    ["Enter alone", press("Enter", "Enter"), { kind: "refused" }],
    ["Shift alone", press("ShiftLeft", "Shift", { shiftKey: true }), { kind: "ignore" }],
    ["Control alone", press("ControlRight", "Control", { ctrlKey: true }), { kind: "ignore" }],
    ["Alt alone", press("AltLeft", "Alt", { altKey: true }), { kind: "ignore" }],
    ["AltGr alone", press("AltRight", "AltGraph"), { kind: "ignore" }],
    ["Meta alone", press("MetaLeft", "Meta", { metaKey: true }), { kind: "ignore" }],
    ["OS alone", press("OSLeft", "OS"), { kind: "ignore" }],
    ["Escape", press("Escape", "Escape"), { kind: "cancel" }],
    ["Shift+Escape", press("Escape", "Escape", { shiftKey: true }), { kind: "cancel" }],
  ] as const)("%s", (_name, event, expected) => {
    expect(recordHotkeyKey(event)).toEqual(expected);
  });
});

describe("hotkeyKeyName", () => {
  it.each([
    ["KeyZ", "я", "Z"],
    ["Digit0", ")", "0"],
    // The keypad and the extra ISO keys keep their codes, whatever they type.
    ["Numpad7", "7", "Numpad7"],
    ["Numpad7", "Home", "Numpad7"],
    ["Numpad0", "Insert", "Numpad0"],
    ["NumpadAdd", "+", "NumpadAdd"],
    ["NumpadSubtract", "-", "NumpadSubtract"],
    ["NumpadMultiply", "*", "NumpadMultiply"],
    ["NumpadDivide", "/", "NumpadDivide"],
    ["NumpadDecimal", ",", "NumpadDecimal"],
    ["NumpadDecimal", "Delete", "NumpadDecimal"],
    ["NumpadEnter", "Enter", "NumpadEnter"],
    ["NumpadEqual", "=", "NumpadEqual"],
    ["NumpadComma", ",", "NumpadComma"],
    ["IntlBackslash", "\\", "IntlBackslash"],
    ["IntlBackslash", "<", "IntlBackslash"],
    ["IntlRo", "\\", "IntlRo"],
    ["IntlYen", "¥", "IntlYen"],
    ["Backslash", "\\", "\\"],
    ["Enter", "Enter", "Enter"],
    ["Minus", "-", "-"],
    ["Equal", "+", "="],
    ["BracketLeft", "х", "["],
    ["Backquote", "ё", "`"],
    ["Space", " ", "Space"],
    ["Tab", "Tab", "Tab"],
    ["F5", "F5", "F5"],
    ["PageDown", "PageDown", "PageDown"],
    // no code from the browser: the key text's rule
    ["", "+", "Plus"],
    ["", " ", "Space"],
    ["", "q", "Q"],
    ["Unidentified", "Home", "Home"],
  ])("code %j with key %j is %j", (code, key, expected) => {
    expect(hotkeyKeyName(code, key)).toBe(expected);
  });
});

describe("formatHotkey", () => {
  it.each([
    ["Shift+Tab", "Shift + Tab"],
    ["Ctrl+Space", "Ctrl + Space"],
    ["CommandOrControl+K", "Ctrl + K"],
    ["CommandOrControl+Shift+CommandOrControl", "Ctrl + Shift + Ctrl"],
    ["F8", "F8"],
    ["", ""],
  ])("%j shows as %j", (hotkey, shown) => {
    expect(formatHotkey(hotkey)).toBe(shown);
  });
});

describe("memoryPresets", () => {
  it.each([
    // physical memory -> [label key, value] pairs
    [8192, [["settings.memory_safe", 2048], ["settings.memory_balanced", 4096], ["settings.memory_heavy", 6144]]],
    [16384, [["settings.memory_safe", 2048], ["settings.memory_balanced", 4096], ["settings.memory_heavy", 6144], ["settings.memory_max", 14336]]],
    [6144, [["settings.memory_safe", 2048], ["settings.memory_balanced", 4096]]],
    [3072, [["settings.memory_safe", 1024]]],
    [2048, [["settings.memory_safe", 1024]]],
    [4096 + 2048 + 511, [["settings.memory_safe", 2048], ["settings.memory_balanced", 4096]]],
    [7000, [["settings.memory_safe", 2048], ["settings.memory_balanced", 4096], ["settings.memory_heavy", 4608]]],
  ] as const)("with %i MiB of memory", (total, expected) => {
    const presets = memoryPresets(maxGameRamMb(total)).map((p) => [p.labelKey, p.value]);
    expect(presets).toEqual(expected);
  });

  it("uses the machine maximum as given (4096 and 1024)", () => {
    expect(memoryPresets(4096).map((p) => p.value)).toEqual([2048, 4096]);
    expect(memoryPresets(1024).map((p) => p.value)).toEqual([1024]);
  });
});

describe("settingsStatusKey", () => {
  it.each([
    ["idle", false, "settings.status_ready"],
    ["idle", true, "settings.status_unsaved"],
    ["saving", true, "settings.status_saving"],
    ["saved", false, "settings.status_saved"],
    ["error", false, "settings.status_ready"],
    ["error", true, "settings.status_unsaved"],
  ] as const)("%s, dirty %j", (status, dirty, key) => {
    expect(settingsStatusKey(status, dirty)).toBe(key);
  });
});
