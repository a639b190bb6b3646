import type { RecordedKey } from "../../src/launcher/settings/settingsRules";

// A key as the hotkey recorder reads it: no modifier unless named.
export const keyPress = (code: string, key: string, modifiers: Partial<RecordedKey> = {}): RecordedKey => ({
  code,
  key,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...modifiers,
});
