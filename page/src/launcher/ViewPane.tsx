import { motion } from "framer-motion";
import type { ReactNode } from "react";

import { onPageFrames } from "../lib/pageFrames";
import { UNSEEN_PANE_ATTRIBUTE } from "../lib/unseen";

// The layer of one view. Every view stays mounted while a player is signed
// in; only the active one is opaque, on top and takes pointer input. The
// change runs on the page's frames, so a view shown for the first time is
// painted before the one it replaces has gone. The endless motions of a view
// that is not shown stand still.
export function ViewPane({ active, children }: { active: boolean; children: ReactNode }) {
  return (
    <motion.div
      initial={false}
      animate={{ opacity: active ? 1 : 0, scale: active ? 1 : 0.98 }}
      transition={{ duration: 0.2, ease: "easeOut" }}
      onUpdate={onPageFrames}
      aria-hidden={active ? undefined : true}
      inert={!active}
      {...{ [UNSEEN_PANE_ATTRIBUTE]: active ? undefined : "" }}
      className="absolute inset-0"
      style={{ zIndex: active ? 2 : 1, pointerEvents: active ? "auto" : "none" }}
    >
      {children}
    </motion.div>
  );
}
