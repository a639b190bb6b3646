// What the launcher window starts before its first drawing: the settings
// round trip and the code of the screens that may follow the boot splash, so
// neither waits for the splash to be drawn.
import { loadSettings } from "../lib/commands";
import type { StoredSettings } from "../lib/types";
import { lazyPart } from "../lib/lazyPart";

export const LanguageSetupScreenPart = lazyPart(() => import("./LanguageSetupScreen").then((m) => m.LanguageSetupScreen));
export const LoginScreenPart = lazyPart(() => import("./LoginScreen").then((m) => m.LoginScreen));
export const SidebarPart = lazyPart(() => import("./Sidebar").then((m) => m.Sidebar));

let earlySettings: Promise<StoredSettings> | null = null;

// Called once by the entry script in the launcher window.
export function beginLauncherStartup() {
  earlySettings = loadSettings();
  // Its failure is the mounting launcher's to handle.
  earlySettings.catch(() => undefined);
  void LoginScreenPart.preload().catch(() => undefined);
  void LanguageSetupScreenPart.preload().catch(() => undefined);
}

// The settings answer for the mounting launcher: the round trip started early
// when there is one (taken once), else a new one.
export function takeLoadSettings(): Promise<StoredSettings> {
  const answer = earlySettings ?? loadSettings();
  earlySettings = null;
  return answer;
}
