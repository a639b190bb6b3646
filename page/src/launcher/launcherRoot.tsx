import { I18nProvider } from "../i18n";
import { LauncherApp } from "./LauncherApp";

// The launcher window's root, as drawn in the window and, at build time, into
// the entry document's first frame (../firstFrame), which the window's root
// then takes over.
export function launcherRoot() {
  return (
    <I18nProvider>
      <LauncherApp />
    </I18nProvider>
  );
}
