import type { ReactNode } from "react";
import { createRoot } from "react-dom/client";

import "./styles/index.css";
import { I18nProvider } from "./i18n";
import { LauncherApp } from "./launcher/LauncherApp";
import { OVERLAY_INDICATOR_WINDOW_LABEL, OVERLAY_WINDOW_LABEL, windowLabel } from "./lib/bridge";
import { OverlayApp } from "./overlay/OverlayApp";
import { OverlayIndicator } from "./overlay/OverlayIndicator";

function rootFor(label: string): ReactNode {
  if (label === OVERLAY_WINDOW_LABEL) {
    return (
      <I18nProvider>
        <OverlayApp />
      </I18nProvider>
    );
  }
  if (label === OVERLAY_INDICATOR_WINDOW_LABEL) return <OverlayIndicator />;
  return (
    <I18nProvider>
      <LauncherApp />
    </I18nProvider>
  );
}

const label = windowLabel();
if (label === OVERLAY_WINDOW_LABEL || label === OVERLAY_INDICATOR_WINDOW_LABEL) {
  // Only what the page draws may cover the game.
  document.documentElement.style.background = "transparent";
  document.body.style.background = "transparent";
}

const container = document.getElementById("root");
if (container) createRoot(container).render(rootFor(label));
