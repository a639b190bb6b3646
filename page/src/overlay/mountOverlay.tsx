import { MotionGlobalConfig } from "framer-motion";
import { createRoot } from "react-dom/client";

import "../styles/index.css";
import { I18nProvider } from "../i18n";
import { OVERLAY_WINDOW_LABEL } from "../lib/bridge";
import { OverlayApp } from "./OverlayApp";
import { OverlayIndicator } from "./OverlayIndicator";
import { OverlayWarmUp } from "./OverlayWarmUp";
import { OVERLAY_VISIBILITY_EVENT } from "./useOverlayVisibility";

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
export function mountOverlay(container: HTMLElement, label: string) {
  if (window.__VORN_REPAINTS_ACCUMULATE__ === true) drawWithoutMotion();
  createRoot(container).render(
    label === OVERLAY_WINDOW_LABEL ? (
      <I18nProvider>
        <OverlayApp />
      </I18nProvider>
    ) : (
      <OverlayIndicator />
    ),
  );
  if (label === OVERLAY_WINDOW_LABEL && window.__VORN_PREDRAW__ === true) warmUp(container);
}

// Draws the copy beside the overlay's root, unless the overlay is already
// shown, and drops it at once when the overlay is shown meanwhile; the shell
// is told when it has gone.
function warmUp(container: HTMLElement) {
  if (window.__VORN_OVERLAY_VISIBLE__ === true || !container.parentElement) {
    window.__VORN_PREDRAWN__ = true;
    return;
  }
  const host = document.createElement("div");
  container.parentElement.appendChild(host);
  const root = createRoot(host);
  let gone = false;
  const drop = () => {
    if (gone) return;
    gone = true;
    window.removeEventListener(OVERLAY_VISIBILITY_EVENT, onSignal);
    root.unmount();
    host.remove();
    window.__VORN_PREDRAWN__ = true;
  };
  const onSignal = (event: Event) => {
    if ((event as CustomEvent<unknown>).detail === true) drop();
  };
  window.addEventListener(OVERLAY_VISIBILITY_EVENT, onSignal);
  root.render(
    <I18nProvider>
      <OverlayWarmUp onDone={() => window.setTimeout(drop, 0)} />
    </I18nProvider>,
  );
}
