import { createRoot, hydrateRoot } from "react-dom/client";

import "../styles/index.css";
import { launcherRoot } from "./launcherRoot";
import { knownAtStart } from "./startup";

// The entry document already shows the launcher's first frame (the title bar
// and the first screen, drawn from the same components at build time): the
// root takes over that markup as it stands instead of drawing it again.
export function mountLauncher(container: HTMLElement) {
  if (container.firstElementChild) hydrateRoot(container, launcherRoot(knownAtStart()));
  else createRoot(container).render(launcherRoot(knownAtStart()));
}
