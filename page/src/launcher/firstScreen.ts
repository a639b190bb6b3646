// The screen the launcher window starts on, decided as its document is read:
// the boot splash while the stored settings are unknown, else at once the
// first-launch language choice or the sign-in, as the settings the shell
// handed with the channel say. Both the entry document's first frame and the
// launcher's root start from it, so the root takes that frame over as drawn.
import { startAnswer } from "../lib/bridge";
import type { StoredSettings } from "../lib/types";

export type FirstScreen = "boot" | "language" | "login";
export const FIRST_SCREENS: readonly FirstScreen[] = ["boot", "language", "login"];

// The load_settings answer the shell handed with the channel, if any.
export function startSettings(): StoredSettings | undefined {
  const answer = startAnswer("load_settings");
  return typeof answer?.value === "object" && answer.value !== null ? (answer.value as StoredSettings) : undefined;
}

// An answer without has_settings (the store could not be opened) asks for the
// language choice, as a load_settings call does.
export function firstScreenOf(settings: StoredSettings | undefined): FirstScreen {
  if (!settings) return "boot";
  return settings.has_settings === true ? "login" : "language";
}

// Settings that start the launcher on the given screen (for the build's
// first frames).
export function settingsStartingOn(screen: FirstScreen): StoredSettings | undefined {
  if (screen === "boot") return undefined;
  return { has_settings: screen === "login", ram_mb: null, install_dir: null };
}
