import clsx from "clsx";
import { motion } from "framer-motion";

import { useI18n } from "../i18n";
import { Pulse } from "./Pulse";
import { DOT_PULSE } from "./pulses";

export interface OverlayDockProps {
  friendsOpen: boolean;
  casesOpen: boolean;
  friendsCount: number;
  onlineCount: number;
  balance: number;
  onToggleFriends(): void;
  onToggleCases(): void;
  onClose(): void;
}

// The bar at the bottom edge: the panels' switches and the close button.
export function OverlayDock(props: OverlayDockProps) {
  const { t } = useI18n();
  return (
    <div className="pointer-events-none absolute inset-x-0 bottom-5 flex justify-center">
    <motion.nav
      data-testid="overlay-dock"
      className="overlay-dock pointer-events-auto flex items-center gap-2 rounded-2xl p-2"
      initial={{ opacity: 0, y: 20 }}
      animate={{ opacity: 1, y: 0 }}
      exit={{ opacity: 0, y: 20 }}
      transition={{ duration: 0.18 }}
    >
      <div data-testid="overlay-dock-tag" className="ui-kicker hidden items-center gap-2 px-3 text-[11px] text-primary md:flex">
        <Pulse look={DOT_PULSE} className="h-1.5 w-1.5 rounded-full bg-primary" />
        VN HUD
      </div>
      <DockButton
        testId="overlay-dock-friends"
        mark="FR"
        label={t("overlay.dock_friends")}
        sub={`${props.onlineCount}/${props.friendsCount}`}
        active={props.friendsOpen}
        onClick={props.onToggleFriends}
      />
      <DockButton
        testId="overlay-dock-cases"
        mark="CS"
        label={t("overlay.dock_cases")}
        sub={String(props.balance)}
        active={props.casesOpen}
        onClick={props.onToggleCases}
      />
      <button
        type="button"
        data-testid="overlay-dock-close"
        className="h-12 rounded-xl border border-white/10 bg-white/5 px-4 text-sm text-white/80 transition hover:border-red-400/50 hover:text-white"
        onClick={props.onClose}
      >
        {t("overlay.dock_close")}
      </button>
    </motion.nav>
    </div>
  );
}

interface DockButtonProps {
  testId: string;
  mark: string;
  label: string;
  sub: string;
  active: boolean;
  onClick(): void;
}

function DockButton({ testId, mark, label, sub, active, onClick }: DockButtonProps) {
  return (
    <button
      type="button"
      data-testid={testId}
      aria-pressed={active}
      className={clsx(
        "relative flex min-h-12 min-w-[126px] items-center gap-3 rounded-xl border px-3 py-1.5 text-left transition",
        active ? "border-primary/45 bg-primary/10" : "border-white/10 bg-white/5 hover:border-primary/30",
      )}
      onClick={onClick}
    >
      <span
        className={clsx(
          "flex h-7 w-7 shrink-0 items-center justify-center rounded-md font-mono text-[10px] font-bold",
          active ? "bg-primary text-primary-foreground" : "bg-white/8 text-white/60",
        )}
      >
        {mark}
      </span>
      <span className="flex min-w-0 flex-col">
        <span className="text-[13px] font-medium text-white">{label}</span>
        <span data-testid={`${testId}-sub`} className="font-mono text-[11px] text-muted-foreground">
          {sub}
        </span>
      </span>
      {active && <span className="absolute right-2 top-2 h-1.5 w-1.5 rounded-full bg-secondary" aria-hidden="true" />}
    </button>
  );
}
