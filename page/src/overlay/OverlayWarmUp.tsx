import { AnimatePresence, motion } from "framer-motion";
import { useEffect, useState } from "react";

import { FriendsWidget } from "./FriendsWidget";
import { OverlayDock } from "./OverlayDock";
import { OverlayFrame } from "./OverlayFrame";

declare global {
  interface Window {
    // Set by the shell when it maps the hidden overlay window out of sight
    // once, so that the page draws ahead of its first showing.
    __VORN_PREDRAW__?: unknown;
    // Set by the page when that drawing is over; the shell then unmaps it.
    __VORN_PREDRAWN__?: unknown;
  }
}

// How long the copy stays in before it leaves: its entry motions are over.
const WARM_UP_SHOWN_MS = 400;
const noop = () => {};

// A copy of what the first showing draws (the backdrop, the frame, the
// friends panel and the dock, with their entry and exit motions), drawn once
// while the window is out of sight so that the first showing finds its
// layout, fonts and drawing ready. It takes no input, calls nothing and
// changes no state of the overlay; `onDone` runs when it has left.
export function OverlayWarmUp({ onDone }: { onDone(): void }) {
  const [shown, setShown] = useState(true);
  useEffect(() => {
    const timer = window.setTimeout(() => setShown(false), WARM_UP_SHOWN_MS);
    return () => window.clearTimeout(timer);
  }, []);
  return (
    <div className="pointer-events-none fixed inset-0 overflow-hidden" aria-hidden="true" data-overlay-warm-up="">
      <AnimatePresence onExitComplete={onDone}>
        {shown && (
          <motion.div
            key="backdrop"
            className="overlay-backdrop absolute inset-0"
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            exit={{ opacity: 0 }}
            transition={{ duration: 0.2 }}
          />
        )}
        {shown && <OverlayFrame key="frame" />}
        {shown && <FriendsWidget key="friends" friends={[]} onClose={noop} />}
        {shown && (
          <OverlayDock
            key="dock"
            friendsOpen
            casesOpen={false}
            friendsCount={0}
            onlineCount={0}
            balance={0}
            onToggleFriends={noop}
            onToggleCases={noop}
            onClose={noop}
          />
        )}
      </AnimatePresence>
    </div>
  );
}
