// The page's entry script, kept small so that it runs as soon as the entry
// document is read: it chooses the window's root by the window's label and
// fetches that root's code. The launcher window's first frame is drawn by the
// entry document itself; its settings round trip is started here, before the
// launcher's code is fetched.
import { OVERLAY_INDICATOR_WINDOW_LABEL, OVERLAY_WINDOW_LABEL, windowLabel } from "./lib/bridge";
import { holdFrameClicks } from "./launcher/frameClicks";
import { beginLauncherStartup, fetchFollowingScreens } from "./launcher/startup";

// How long the launcher's code waits at most for the first frame's paint.
const FIRST_PAINT_WAIT_MS = 200;

const label = windowLabel();
const container = document.getElementById("root");
if (label === OVERLAY_WINDOW_LABEL || label === OVERLAY_INDICATOR_WINDOW_LABEL) {
  // Only what the page draws may cover the game.
  document.documentElement.style.background = "transparent";
  document.body.style.background = "transparent";
  if (container) void import("./overlay/mountOverlay").then((module) => module.mountOverlay(container, label));
} else {
  beginLauncherStartup();
  const releaseClicks = container ? holdFrameClicks(container) : () => undefined;
  // The launcher's code is fetched once the first frame is on screen: the
  // stylesheet that comes with it would hold that paint back. A window that
  // is not shown draws no frame, hence the time limit.
  let fetching = false;
  const fetchLauncher = () => {
    if (fetching || !container) return;
    fetching = true;
    fetchFollowingScreens();
    void import("./launcher/mountLauncher").then((module) => module.mountLauncher(container, releaseClicks));
  };
  // Often the first frame is on screen before this script runs: then the
  // code is fetched at once.
  if (performance.getEntriesByType("paint").length > 0) {
    fetchLauncher();
  } else {
    requestAnimationFrame(() => setTimeout(fetchLauncher, 0));
    setTimeout(fetchLauncher, FIRST_PAINT_WAIT_MS);
  }
}
