// The two bars above the title bar: the launcher update banner and the notice
// that the launcher runs from its update folder.
import { motion } from "framer-motion";
import type { ReactNode } from "react";

import { useI18n } from "../i18n";

const GROW = {
  initial: { height: 0, opacity: 0 },
  animate: { height: "auto", opacity: 1 },
  exit: { height: 0, opacity: 0 },
  transition: { duration: 0.25, ease: "easeOut" },
} as const;

function Bar({ label, children }: { label: string; children: ReactNode }) {
  return (
    <motion.div {...GROW} role="region" aria-label={label} className="relative z-40 shrink-0 overflow-hidden">
      {children}
    </motion.div>
  );
}

export interface UpdateBannerProps {
  version: string;
  error: string | null;
  onInstall(): void;
}

export function UpdateBanner({ version, error, onInstall }: UpdateBannerProps) {
  const { t } = useI18n();
  return (
    <Bar label={t("app.launcher_update")}>
      <div className="flex items-center gap-3 border-b border-secondary/25 bg-secondary/10 px-4 py-2">
        <span className="ui-kicker shrink-0 text-[10px] text-secondary">{t("app.launcher_update")}</span>
        <span className="min-w-0 flex-1 truncate text-xs text-foreground">{t("update.available", version)}</span>
        <button
          type="button"
          onClick={onInstall}
          className="diagonal-cut shrink-0 bg-secondary px-3 py-1 text-xs font-bold text-secondary-foreground transition-opacity hover:opacity-90"
        >
          {t("update.install")}
        </button>
      </div>
      {error && (
        <p role="alert" className="border-b border-red-500/25 bg-red-500/10 px-4 py-1 text-xs break-all text-red-400">
          {error}
        </p>
      )}
    </Bar>
  );
}

export interface LaunchFileNoticeProps {
  version: string;
  linkCopied: boolean;
  onCopyLink(): void;
  onLater(): void;
}

export function LaunchFileNotice({ version, linkCopied, onCopyLink, onLater }: LaunchFileNoticeProps) {
  const { t } = useI18n();
  return (
    <Bar label={t("update.launch_file_notice")}>
      <div className="flex items-center gap-3 border-b border-primary/20 bg-primary/8 px-4 py-2">
        <span className="ui-kicker shrink-0 text-[10px] text-primary">{t("update.launch_file_notice")}</span>
        <span className="min-w-0 flex-1 truncate text-xs text-muted-foreground">{t("update.launch_file_hint", version)}</span>
        <button
          type="button"
          onClick={onCopyLink}
          className="signal-button shrink-0 rounded-md px-3 py-1 text-xs text-foreground"
        >
          {linkCopied ? t("update.link_copied") : t("update.copy_download_link")}
        </button>
        <button
          type="button"
          onClick={onLater}
          className="shrink-0 rounded-md px-2 py-1 text-xs text-muted-foreground transition-colors hover:bg-white/5 hover:text-foreground"
        >
          {t("update.later")}
        </button>
      </div>
    </Bar>
  );
}
