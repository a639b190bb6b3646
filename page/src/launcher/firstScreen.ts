// The screen the launcher window starts on, decided as its document is read:
// the boot splash while the stored settings are unknown or a stored player is
// being checked, else at once the first-launch language choice or the
// sign-in, as the answers the shell handed with the channel say. Both the
// entry document's first frame and the launcher's root start from it, so the
// root takes that frame over as drawn.
import { startAnswer } from "../lib/bridge";
import type { StoredSettings } from "../lib/types";

export type FirstScreen = "boot" | "language" | "login";
export const FIRST_SCREENS: readonly FirstScreen[] = ["boot", "language", "login"];

// What the launcher knows as the page starts: the stored settings, and
// whether a player is stored (the stored-session check then decides between
// the sign-in and the signed-in views). Either may be unknown.
export interface StartKnowledge {
  settings?: StoredSettings;
  storedUser?: boolean;
}

// The start answer that says whether a player is stored.
export const STORED_USER_START_ANSWER = "has_stored_user";

// The answers the shell handed with the channel, if any.
export function startKnowledge(): StartKnowledge {
  const settings = startAnswer("load_settings");
  const storedUser = startAnswer(STORED_USER_START_ANSWER);
  return {
    settings: typeof settings?.value === "object" && settings.value !== null ? (settings.value as StoredSettings) : undefined,
    storedUser: typeof storedUser?.value === "boolean" ? storedUser.value : undefined,
  };
}

// An answer without has_settings (the store could not be opened) asks for the
// language choice, as a load_settings call does. The sign-in form comes at
// once only when nobody is stored: a stored session may still be good.
export function firstScreenOf({ settings, storedUser }: StartKnowledge): FirstScreen {
  if (!settings) return "boot";
  if (settings.has_settings !== true) return "language";
  return storedUser === false ? "login" : "boot";
}

// What starts the launcher on the given screen (for the build's first frames).
export function knowledgeStartingOn(screen: FirstScreen): StartKnowledge {
  if (screen === "boot") return {};
  return { settings: { has_settings: screen === "login", ram_mb: null, install_dir: null }, storedUser: false };
}
