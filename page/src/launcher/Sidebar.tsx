import clsx from "clsx";
import { AnimatePresence, motion } from "framer-motion";
import { useState } from "react";

import { SkinHead } from "../components/SkinHead";
import { Tooltip } from "../components/Tooltip";
import { useI18n } from "../i18n";
import type { User } from "../lib/types";
import { NotificationBell } from "./notifications/NotificationBell";
import { VIEW_ENTRIES, type ViewId } from "./views";

import { SIDEBAR_COLLAPSED_PX, SIDEBAR_EXPANDED_PX } from "./sidebarSize";

export { SIDEBAR_COLLAPSED_PX, SIDEBAR_EXPANDED_PX };

export interface SidebarProps {
  currentPage: ViewId;
  onNavigate(view: ViewId): void;
  user: User | null;
}

const FADE = { initial: { opacity: 0 }, animate: { opacity: 1 }, exit: { opacity: 0 }, transition: { duration: 0.15 } };

// Starts collapsed each time it is drawn. Expanded, it lies over the views
// with a dark layer over the rest of the window that collapses it again.
export function Sidebar({ currentPage, onNavigate, user }: SidebarProps) {
  const { t } = useI18n();
  const [expanded, setExpanded] = useState(false);

  return (
    <div className="relative h-full shrink-0" style={{ width: SIDEBAR_COLLAPSED_PX }}>
      <AnimatePresence>
        {expanded && (
          <motion.div
            key="shade"
            data-testid="sidebar-shade"
            {...FADE}
            className="fixed inset-0 z-30 bg-black/30"
            onClick={() => setExpanded(false)}
          />
        )}
      </AnimatePresence>
      <motion.nav
        aria-label="Vornmarch"
        initial={false}
        animate={{ width: expanded ? SIDEBAR_EXPANDED_PX : SIDEBAR_COLLAPSED_PX }}
        transition={{ duration: 0.25, ease: "easeOut" }}
        className="absolute inset-y-0 left-0 z-40 flex flex-col overflow-hidden border-r border-white/6 bg-[rgba(8,11,14,0.96)]"
      >
        <div className="flex h-14 shrink-0 items-center gap-2 px-[10px]">
          <button
            type="button"
            aria-expanded={expanded}
            aria-label="Vornmarch"
            onClick={() => setExpanded((value) => !value)}
            className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg transition-colors hover:bg-white/6"
          >
            <img src="/logo.png" alt="" draggable={false} className="h-8 w-8 rounded-md" />
          </button>
          <AnimatePresence>
            {expanded && (
              <motion.img key="wide-logo" {...FADE} src="/logo-full.png" alt="" draggable={false} className="h-8 max-w-[128px] object-contain" />
            )}
          </AnimatePresence>
        </div>

        <ul className="flex flex-col gap-1 px-2 pt-2">
          {VIEW_ENTRIES.map((view) => {
            const active = view.id === currentPage;
            return (
              <li key={view.id}>
                <Tooltip text={expanded ? "" : t(view.labelKey)} side="right">
                  <button
                    type="button"
                    aria-current={active ? "page" : undefined}
                    aria-label={t(view.labelKey)}
                    onClick={() => {
                      setExpanded(false);
                      onNavigate(view.id);
                    }}
                    className={clsx(
                      "relative flex h-10 w-full items-center gap-3 rounded-lg px-[11.5px] text-sm transition-colors",
                      active ? "text-primary" : "text-muted-foreground hover:bg-white/5 hover:text-foreground",
                    )}
                  >
                    {active && (
                      <motion.span
                        layoutId="sidebar-highlight"
                        transition={{ duration: 0.25, ease: "easeOut" }}
                        className="absolute inset-0 rounded-lg border border-primary/20 bg-primary/10 shadow-[inset_3px_0_0_hsl(var(--primary))]"
                      />
                    )}
                    <span className="relative shrink-0">{view.icon(active)}</span>
                    <AnimatePresence>
                      {expanded && (
                        <motion.span key="label" {...FADE} className="relative truncate whitespace-nowrap">
                          {t(view.labelKey)}
                        </motion.span>
                      )}
                    </AnimatePresence>
                  </button>
                </Tooltip>
              </li>
            );
          })}
        </ul>

        <div className="mt-auto">
          <NotificationBell expanded={expanded} />
        </div>

        <div className="flex items-center gap-2.5 border-t border-white/6 px-3 py-3">
          <SkinHead skinUrl={user?.skin_url ?? null} username={user?.username ?? "?"} size={32} rounded="rounded-full" />
          <AnimatePresence>
            {expanded && (
              <motion.div key="who" {...FADE} className="min-w-0 flex-1">
                <div className="truncate text-sm font-medium text-foreground">{user?.username ?? "..."}</div>
                {user?.role && <div className="truncate text-[11px] text-muted-foreground">{user.role}</div>}
              </motion.div>
            )}
          </AnimatePresence>
        </div>
      </motion.nav>
    </div>
  );
}
