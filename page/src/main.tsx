import { Suspense, lazy, type ReactNode } from "react";
import { createRoot } from "react-dom/client";

import "./styles/index.css";
import { I18nProvider } from "./i18n";
import { LauncherApp } from "./launcher/LauncherApp";
import { OVERLAY_INDICATOR_WINDOW_LABEL, OVERLAY_WINDOW_LABEL, windowLabel } from "./lib/bridge";
import { beginLauncherStartup } from "./launcher/startup";

// The overlay windows' roots are fetched only in those windows.
const OverlayApp = lazy(() => import("./overlay/OverlayApp").then((m) => ({ default: m.OverlayApp })));
const OverlayIndicator = lazy(() => import("./overlay/OverlayIndicator").then((m) => ({ default: m.OverlayIndicator })));

function rootFor(label: string): ReactNode {
  if (label === OVERLAY_WINDOW_LABEL) {
    return (
      <I18nProvider>
        <Suspense fallback={null}>
          <OverlayApp />
        </Suspense>
      </I18nProvider>
    );
  }
  if (label === OVERLAY_INDICATOR_WINDOW_LABEL) {
    return (
      <Suspense fallback={null}>
        <OverlayIndicator />
      </Suspense>
    );
  }
  return (
    <I18nProvider>
      <LauncherApp />
    </I18nProvider>
  );
}

const label = windowLabel();
const overlayWindow = label === OVERLAY_WINDOW_LABEL || label === OVERLAY_INDICATOR_WINDOW_LABEL;
if (overlayWindow) {
  // Only what the page draws may cover the game.
  document.documentElement.style.background = "transparent";
  document.body.style.background = "transparent";
}

if (!overlayWindow) beginLauncherStartup();

const container = document.getElementById("root");
if (container) createRoot(container).render(rootFor(label));
