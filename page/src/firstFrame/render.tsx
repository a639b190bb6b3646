// Build time only: the launcher window's first frame (its title bar and boot
// splash) as markup, drawn from the window's own root in a given language, for
// the entry document (see firstFramePlugin.ts). The window's root then takes
// this markup over, so it must be exactly what that root first draws.
import { renderToString } from "react-dom/server";

import { TEXT_TABLES, type Locale } from "../i18n/tables";
import { FIRST_SCREENS, knowledgeStartingOn, type FirstScreen } from "../launcher/firstScreen";
import { launcherRoot } from "../launcher/launcherRoot";
import { LanguageSetupScreenPart, LoginScreenPart } from "../launcher/screens";
import { LOCALE_KEY } from "../lib/storage";

export { firstFrameTemplateId } from "./ids";
export const FIRST_FRAME_LOCALES = Object.keys(TEXT_TABLES) as Locale[];
export { FIRST_SCREENS };

// The screens' code is here before their markup is drawn: drawn without it,
// a screen would show its loading state.
export async function firstFrameMarkup(locale: Locale, screen: FirstScreen): Promise<string> {
  await Promise.all([LanguageSetupScreenPart.preload(), LoginScreenPart.preload()]);
  // The root reads the language from the page storage, as in the window; a
  // fresh install has nothing else stored.
  const stored = Object.getOwnPropertyDescriptor(globalThis, "localStorage");
  Object.defineProperty(globalThis, "localStorage", {
    configurable: true,
    value: { getItem: (key: string) => (key === LOCALE_KEY ? locale : null), setItem: () => undefined },
  });
  try {
    return renderToString(launcherRoot(knowledgeStartingOn(screen)));
  } finally {
    if (stored) Object.defineProperty(globalThis, "localStorage", stored);
    else delete (globalThis as { localStorage?: unknown }).localStorage;
  }
}
