import { createRoot, hydrateRoot } from "react-dom/client";

import "../styles/index.css";
import { whenFetched } from "../lib/lazyPart";
import { launcherRoot } from "./launcherRoot";
import { LanguageSetupScreenPart, LoginScreenPart } from "./screens";
import { knownAtStart } from "./startup";

// The entry document already shows the launcher's first frame (the title bar
// and the first screen, drawn from the same components at build time): the
// root takes over that markup as it stands instead of drawing it again.
// `frameTaken` is called once a click on the frame would reach the launcher:
// the root has the frame, and the code of the screen the frame shows is here
// (until then React drops a click on that screen's part of the frame).
export function mountLauncher(container: HTMLElement, frameTaken: () => void = () => undefined) {
  if (container.firstElementChild) {
    hydrateRoot(container, launcherRoot(knownAtStart()));
    void whenFetched([LanguageSetupScreenPart, LoginScreenPart]).then(frameTaken);
  } else {
    createRoot(container).render(launcherRoot(knownAtStart()));
    frameTaken();
  }
}
