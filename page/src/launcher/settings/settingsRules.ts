// Rules of the settings view that need no component: memory presets, the
// save status text and the hotkey recorder's key handling.
import type { TextKey } from "../../i18n";
import { clampRamMb } from "../../lib/ram";

export const DEFAULT_OVERLAY_HOTKEY = "Shift+Tab";
export const SETTINGS_SAVED_MS = 2200;
export const HOTKEY_SAVED_MS = 1800;
export const LINK_COPIED_MS = 1800;

export type SettingsSaveStatus = "idle" | "saving" | "saved" | "error";

export interface MemoryPreset {
  labelKey: TextKey;
  value: number;
}

// Each preset through the machine's limit; a value already offered by an
// earlier preset is not offered again.
export function memoryPresets(machineMaxMb: number): MemoryPreset[] {
  const candidates: MemoryPreset[] = [
    { labelKey: "settings.memory_safe", value: 2048 },
    { labelKey: "settings.memory_balanced", value: 4096 },
    { labelKey: "settings.memory_heavy", value: 6144 },
    { labelKey: "settings.memory_max", value: machineMaxMb },
  ];
  const presets: MemoryPreset[] = [];
  for (const candidate of candidates) {
    const value = clampRamMb(candidate.value, machineMaxMb);
    if (!presets.some((preset) => preset.value === value)) presets.push({ labelKey: candidate.labelKey, value });
  }
  return presets;
}

export function settingsStatusKey(status: SettingsSaveStatus, dirty: boolean): TextKey {
  if (status === "saving") return "settings.status_saving";
  if (status === "saved") return "settings.status_saved";
  return dirty ? "settings.status_unsaved" : "settings.status_ready";
}

// "CommandOrControl" shows as Ctrl; the parts are spaced: "Shift + Tab".
export function formatHotkey(hotkey: string): string {
  return hotkey.replaceAll("CommandOrControl", "Ctrl").split("+").join(" + ");
}

const MODIFIER_KEYS = new Set(["Control", "Alt", "Shift", "Meta", "OS", "AltGraph"]);
const MODIFIER_CODE = /^(Control|Alt|Shift|Meta|OS)(Left|Right)?$/;
const LONE_F_KEY = /^F([1-9]|1[0-2])$/;

// Physical keys whose name is the character they carry on a US layout. The
// keypad and the extra ISO keys are not among them: their codes are their
// names ("Numpad1", "NumpadAdd", "IntlBackslash"), since the character would
// name another key.
const CODE_CHARACTERS: Record<string, string> = {
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Backquote: "`",
  Space: " ",
};

// The name of a browser key text: " " is Space, "+" is Plus, any other
// single character in upper case; longer names ("Tab", "F5") unchanged.
export function keyTextName(key: string): string {
  if (key === " ") return "Space";
  if (key === "+") return "Plus";
  if ([...key].length === 1) return key.toUpperCase();
  return key;
}

// The key's name from the physical key (event.code), so the keyboard layout
// does not change it: under a Cyrillic layout KeyO is still "O", and the
// keypad's 1 stays "Numpad1" whether Num Lock is on or off. A key the browser
// gives no code for falls back to its key text.
export function hotkeyKeyName(code: string, key: string): string {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  if (code in CODE_CHARACTERS) return keyTextName(CODE_CHARACTERS[code]);
  if (code === "" || code === "Unidentified") return keyTextName(key);
  return code;
}

export interface RecordedKey {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export type RecorderStep =
  | { kind: "cancel" }
  | { kind: "ignore" }
  | { kind: "refused" }
  | { kind: "hotkey"; hotkey: string };

// One key press while recording: Escape cancels, a modifier alone waits for
// the key, a key without modifiers is refused unless it is F1 to F12.
export function recordHotkeyKey(event: RecordedKey): RecorderStep {
  if (event.key === "Escape" || event.code === "Escape") return { kind: "cancel" };
  if (MODIFIER_KEYS.has(event.key) || MODIFIER_CODE.test(event.code)) return { kind: "ignore" };
  const name = hotkeyKeyName(event.code, event.key);
  const modifiers: string[] = [];
  if (event.ctrlKey) modifiers.push("Ctrl");
  if (event.altKey) modifiers.push("Alt");
  if (event.shiftKey) modifiers.push("Shift");
  if (event.metaKey) modifiers.push("CommandOrControl");
  if (modifiers.length === 0 && !LONE_F_KEY.test(name)) return { kind: "refused" };
  return { kind: "hotkey", hotkey: [...modifiers, name].join("+") };
}
