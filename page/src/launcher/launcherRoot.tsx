import { I18nProvider } from "../i18n";
import type { StartKnowledge } from "./firstScreen";
import { LauncherApp } from "./LauncherApp";

// The launcher window's root, as drawn in the window and, at build time, into
// the entry document's first frame (../firstFrame), which the window's root
// then takes over.
// `start` is what is known as the page starts (./firstScreen).
export function launcherRoot(start: StartKnowledge = {}) {
  return (
    <I18nProvider>
      <LauncherApp startSettings={start.settings} storedUser={start.storedUser} />
    </I18nProvider>
  );
}
