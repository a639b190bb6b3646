import { createRoot } from "react-dom/client";

import "../styles/index.css";
import { I18nProvider } from "../i18n";
import { OVERLAY_WINDOW_LABEL } from "../lib/bridge";
import { OverlayApp } from "./OverlayApp";
import { OverlayIndicator } from "./OverlayIndicator";

// The roots of the two windows laid over the game; the indicator has no texts.
export function mountOverlay(container: HTMLElement, label: string) {
  createRoot(container).render(
    label === OVERLAY_WINDOW_LABEL ? (
      <I18nProvider>
        <OverlayApp />
      </I18nProvider>
    ) : (
      <OverlayIndicator />
    ),
  );
}
