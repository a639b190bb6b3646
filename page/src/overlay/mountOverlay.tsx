import { MotionGlobalConfig } from "framer-motion";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import "../styles/index.css";
import { I18nProvider } from "../i18n";
import { OVERLAY_WINDOW_LABEL } from "../lib/bridge";
import { OverlayApp } from "./OverlayApp";
import { OverlayIndicator } from "./OverlayIndicator";

declare global {
  interface Window {
    // Set by the shell where every repaint is drawn over the pixels drawn
    // there before: a translucent area repainted darkens each time.
    __VORN_REPAINTS_ACCUMULATE__?: unknown;
  }
}

// There the see-through layers are drawn once each, without fades, pulses or
// transitions.
export function drawWithoutMotion() {
  MotionGlobalConfig.skipAnimations = true;
  document.documentElement.classList.add("overlay-still");
}

// The roots of the two windows laid over the game; the indicator has no texts.
// Drawn before this returns, listeners and all: where the overlay was shown
// before its page started, the key pressed next must find its Escape listener.
export function mountOverlay(container: HTMLElement, label: string) {
  if (window.__VORN_REPAINTS_ACCUMULATE__ === true) drawWithoutMotion();
  const root = createRoot(container);
  flushSync(() =>
    root.render(
      label === OVERLAY_WINDOW_LABEL ? (
        <I18nProvider>
          <OverlayApp />
        </I18nProvider>
      ) : (
        <OverlayIndicator />
      ),
    ),
  );
}
