// The page's entry script, kept small so that it runs as soon as the entry
// document is read: it chooses the window's root by the window's label and
// fetches that root's code. The launcher window's first frame is already on
// screen (drawn by the entry document itself), and its settings round trip is
// started here, while the launcher's code is still on its way.
import { OVERLAY_INDICATOR_WINDOW_LABEL, OVERLAY_WINDOW_LABEL, windowLabel } from "./lib/bridge";
import { beginLauncherStartup } from "./launcher/startup";

const label = windowLabel();
const container = document.getElementById("root");
if (label === OVERLAY_WINDOW_LABEL || label === OVERLAY_INDICATOR_WINDOW_LABEL) {
  // Only what the page draws may cover the game.
  document.documentElement.style.background = "transparent";
  document.body.style.background = "transparent";
  if (container) void import("./overlay/mountOverlay").then((module) => module.mountOverlay(container, label));
} else {
  beginLauncherStartup();
  if (container) void import("./launcher/mountLauncher").then((module) => module.mountLauncher(container));
}
