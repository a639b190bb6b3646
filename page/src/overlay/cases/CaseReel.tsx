import { motion } from "framer-motion";
import { useEffect, useRef } from "react";

import { useI18n } from "../../i18n";
import { ReelCard } from "./CaseParts";
import {
  REEL_CARD_GAP_PX,
  REEL_DEFAULT_WIDTH_PX,
  REEL_EASE,
  REEL_HEIGHT_PX,
  REEL_LEAD_PX,
  REEL_SPIN_SECONDS,
  reelTarget,
  type ReelState,
} from "./casesRules";
import { Pulse } from "../Pulse";
import { REEL_PULSE } from "../pulses";

export interface CaseReelProps {
  reel: ReelState;
  width: number;
  onWidth(width: number): void;
  onSpinEnd(): void;
}

// The strip of reward cards. It is rebuilt at offset 0 whenever the nonce
// changes and then runs to its target in one long eased tween.
export function CaseReel({ reel, width, onWidth, onSpinEnd }: CaseReelProps) {
  const { t } = useI18n();
  const surface = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const element = surface.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const measure = () => onWidth(element.clientWidth || REEL_DEFAULT_WIDTH_PX);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [onWidth]);

  const target = reelTarget(reel, width);

  return (
    <div
      ref={surface}
      data-testid="case-reel"
      data-status={reel.status}
      className="relative overflow-hidden rounded-xl border border-white/10 bg-black/35"
      style={{ height: REEL_HEIGHT_PX }}
    >
      {reel.items.length === 0 ? (
        <div className="flex h-full items-center justify-center gap-3 text-sm text-white/45">
          <span className="h-10 w-10 rounded-lg border border-dashed border-white/20 bg-white/4" aria-hidden="true" />
          {t("overlay.cases_reel_ready")}
        </div>
      ) : (
        <motion.div
          key={reel.nonce}
          data-testid="reel-strip"
          data-target={target}
          className="absolute top-0 flex h-full items-center"
          style={{ left: REEL_LEAD_PX, gap: REEL_CARD_GAP_PX }}
          initial={{ x: 0 }}
          animate={{ x: target }}
          transition={{ duration: REEL_SPIN_SECONDS, ease: REEL_EASE }}
          onAnimationComplete={onSpinEnd}
        >
          {reel.items.map((entry) => (
            <ReelCard key={entry.id} entry={entry} />
          ))}
        </motion.div>
      )}
      <div className="pointer-events-none absolute inset-y-0 left-0 w-[86px] bg-gradient-to-r from-[#070b10] to-transparent" />
      <div className="pointer-events-none absolute inset-y-0 right-0 w-[86px] bg-gradient-to-l from-[#070b10] to-transparent" />
      <Pulse look={REEL_PULSE} className="overlay-reel-pulse pointer-events-none absolute inset-x-0 top-0 h-px bg-primary/80" />
      <div data-testid="reel-marker" className="pointer-events-none absolute inset-y-0 left-1/2 w-[3px] -translate-x-1/2 bg-amber-400 shadow-[0_0_12px_rgba(251,191,36,0.7)]">
        <span className="absolute -left-[5px] top-0 h-0 w-0 border-x-[6.5px] border-t-[8px] border-x-transparent border-t-amber-400" />
        <span className="absolute -left-[5px] bottom-0 h-0 w-0 border-x-[6.5px] border-b-[8px] border-x-transparent border-b-amber-400" />
      </div>
    </div>
  );
}
