import { I18nProvider } from "../i18n";
import type { StoredSettings } from "../lib/types";
import { LauncherApp } from "./LauncherApp";

// The launcher window's root, as drawn in the window and, at build time, into
// the entry document's first frame (../firstFrame), which the window's root
// then takes over.
// `startSettings` are the stored settings when they are known as the page
// starts (./firstScreen).
export function launcherRoot(startSettings?: StoredSettings) {
  return (
    <I18nProvider>
      <LauncherApp startSettings={startSettings} />
    </I18nProvider>
  );
}
