// What the launcher window starts from the entry script, before the
// launcher's own code is even fetched: the settings round trip, and once the
// first frame is on screen the code of the screens that may follow the boot
// splash, so that neither waits for the launcher to be drawn.
import { loadSettings } from "../lib/commands";
import type { StoredSettings } from "../lib/types";
import { startKnowledge, type StartKnowledge } from "./firstScreen";

let earlySettings: Promise<StoredSettings> | null = null;
let known: StartKnowledge = {};

// Called once by the entry script in the launcher window. The settings the
// shell handed with the channel stand for the call.
export function beginLauncherStartup() {
  known = startKnowledge();
  earlySettings = known.settings ? Promise.resolve(known.settings) : loadSettings();
  // Its failure is the mounting launcher's to handle.
  earlySettings.catch(() => undefined);
}

// Called by the entry script once the first frame is on screen, with the
// launcher's own code: the screens that may follow the boot splash. Fetched
// before that paint, their code (the component and motion libraries) would
// be compiled and run first and hold the paint back.
export function fetchFollowingScreens() {
  // Fetched only; ./screens draws them. A failed fetch is tried again there.
  void import("./LoginScreen").catch(() => undefined);
  void import("./LanguageSetupScreen").catch(() => undefined);
}

// What the launcher starts with, as known when the page started.
export function knownAtStart(): StartKnowledge {
  return known;
}

// The settings answer for the mounting launcher: the round trip started early
// when there is one (taken once), else a new one.
export function takeLoadSettings(): Promise<StoredSettings> {
  const answer = earlySettings ?? loadSettings();
  earlySettings = null;
  return answer;
}
