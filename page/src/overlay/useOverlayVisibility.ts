import { useEffect, useState } from "react";
import { flushSync } from "react-dom";

import { isWindowVisible } from "../lib/bridge";

export const OVERLAY_VISIBILITY_EVENT = "vornmarch-overlay-visibility";

declare global {
  interface Window {
    __VORN_OVERLAY_VISIBLE__?: unknown;
  }
}

// Whether the overlay content is drawn. The backend pushes it as a page global
// and a window event; the global covers a signal sent before the page
// listened. The shell's own answer is only a hint: it is taken unless the
// global already says hidden, and a refused query changes nothing. The page
// never writes the global.
export function useOverlayVisibility(): [boolean, (visible: boolean) => void] {
  // A signal sent while the page was still starting is taken at the first
  // render: the player's Escape may come before any later one.
  const [visible, setVisible] = useState(() => window.__VORN_OVERLAY_VISIBLE__ === true);

  useEffect(() => {
    let removed = false;
    // Applied before the signal's script returns, with the effects of the
    // new state (the Escape listener among them): the key the player presses
    // right after the overlay opened may be handled before a scheduled render.
    const onSignal = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (typeof detail === "boolean") flushSync(() => setVisible(detail));
    };
    window.addEventListener(OVERLAY_VISIBILITY_EVENT, onSignal);
    if (typeof window.__VORN_OVERLAY_VISIBLE__ === "boolean") setVisible(window.__VORN_OVERLAY_VISIBLE__);
    isWindowVisible().then(
      (shown) => {
        if (!removed && window.__VORN_OVERLAY_VISIBLE__ !== false) setVisible(shown);
      },
      () => {
        // The overlay window is not granted the query; the signal decides.
      },
    );
    return () => {
      removed = true;
      window.removeEventListener(OVERLAY_VISIBILITY_EVENT, onSignal);
    };
  }, []);

  return [visible, setVisible];
}
