import { useCallback, useEffect, useRef, useState } from "react";

import { useI18n } from "../i18n";
import { checkForUpdate, getLauncherInstallState, openLauncherDownload } from "../lib/commands";
import { dismissLauncherFileNotice, isLauncherFileNoticeDismissed } from "../lib/storage";
import type { LauncherInstallState } from "../lib/types";
import { LINK_COPIED_MS } from "./settings/settingsRules";

export interface OfferedUpdate {
  version: string;
  size: number | null;
}

export interface UpdateCheck {
  // A newer launcher, once the check has offered one.
  update: OfferedUpdate | null;
  installError: string | null;
  installState: LauncherInstallState | null;
  // The launch-file notice: the launcher runs from its update folder, no
  // update is offered and the notice was not put off for this version.
  showNotice: boolean;
  linkCopied: boolean;
  // Asks for the update and the install state; taken once per run.
  start(): void;
  install(): void;
  copyDownloadLink(): Promise<void>;
  dismissNotice(): void;
}

export function useUpdateCheck(): UpdateCheck {
  const { formatError } = useI18n();
  const [update, setUpdate] = useState<OfferedUpdate | null>(null);
  const [installError, setInstallError] = useState<string | null>(null);
  const [installState, setInstallState] = useState<LauncherInstallState | null>(null);
  const [noticeDismissed, setNoticeDismissed] = useState(false);
  const [linkCopied, setLinkCopied] = useState(false);

  const started = useRef(false);
  const start = useCallback(() => {
    if (started.current) return;
    started.current = true;
    checkForUpdate().then(
      (answer) => {
        if (answer?.available === true) setUpdate({ version: answer.version, size: answer.size ?? null });
      },
      () => undefined,
    );
    getLauncherInstallState().then(
      (state) => {
        setInstallState(state);
        setNoticeDismissed(isLauncherFileNoticeDismissed(state.current_version));
      },
      () => undefined,
    );
  }, []);

  function install() {
    setInstallError(null);
    openLauncherDownload().catch((failure: unknown) => setInstallError(formatError(failure, "update.error")));
  }

  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);
  async function copyDownloadLink() {
    const url = installState?.official_download_url;
    if (!url) return;
    try {
      await navigator.clipboard.writeText(url);
    } catch {
      return;
    }
    setLinkCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setLinkCopied(false), LINK_COPIED_MS);
  }

  function dismissNotice() {
    setNoticeDismissed(true);
    if (installState) dismissLauncherFileNotice(installState.current_version);
  }

  const showNotice = installState?.running_from_update_dir === true && update === null && !noticeDismissed;
  return { update, installError, installState, showNotice, linkCopied, start, install, copyDownloadLink, dismissNotice };
}
