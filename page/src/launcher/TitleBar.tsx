import clsx from "clsx";
import type { ReactNode } from "react";

import { MaximizeIcon, MinimizeIcon, WindowCloseIcon } from "../components/icons";
import { Tooltip } from "../components/Tooltip";
import { useI18n } from "../i18n";
import { closeWindow, dragRegion, minimizeWindow, toggleMaximizeWindow } from "../lib/bridge";

export interface WindowButtonProps {
  children: ReactNode;
  onClick(): void;
  danger?: boolean;
  ariaLabel: string;
}

export function WindowButton({ children, onClick, danger = false, ariaLabel }: WindowButtonProps) {
  return (
    <Tooltip text={ariaLabel}>
      <button
        type="button"
        aria-label={ariaLabel}
        onClick={onClick}
        className={clsx(
          "flex h-7 w-8 items-center justify-center rounded-md text-muted-foreground transition-colors duration-150",
          danger ? "hover:bg-red-500/90 hover:text-white" : "hover:bg-white/10 hover:text-foreground",
        )}
      >
        {children}
      </button>
    </Tooltip>
  );
}

// A failed window operation is not reported.
const quietly = (operation: () => Promise<void>) => () => {
  operation().catch(() => undefined);
};

// The window has no system decorations: this bar moves it (the shell drags
// on every element that carries the marker itself, and a double click there
// toggles maximize) and holds its three buttons.
export function TitleBar() {
  const { t } = useI18n();
  return (
    <header
      {...dragRegion}
      className="signal-grid relative z-40 flex h-10 shrink-0 cursor-default items-center justify-between border-b border-white/8 bg-[rgba(8,11,14,0.98)] px-4"
    >
      <div {...dragRegion} className="flex min-w-0 items-center gap-2.5">
        <img
          {...dragRegion}
          src="/logo.png"
          srcSet={__VORN_TITLE_LOGO_SRCSET__}
          sizes="24px"
          alt=""
          draggable={false}
          className="h-6 w-6 rounded-md"
        />
        <span {...dragRegion} className="ui-kicker text-[10px] text-primary">
          {t("app.control_node")}
        </span>
        <span {...dragRegion} className="truncate text-xs text-muted-foreground">
          Vornmarch Launcher
        </span>
      </div>
      <div className="flex items-center gap-1">
        <WindowButton ariaLabel={t("app.window_minimize")} onClick={quietly(minimizeWindow)}>
          <MinimizeIcon />
        </WindowButton>
        <WindowButton ariaLabel={t("app.window_maximize")} onClick={quietly(toggleMaximizeWindow)}>
          <MaximizeIcon />
        </WindowButton>
        <WindowButton ariaLabel={t("app.window_close")} onClick={quietly(closeWindow)} danger>
          <WindowCloseIcon />
        </WindowButton>
      </div>
    </header>
  );
}
