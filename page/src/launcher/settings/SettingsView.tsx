// The settings view: game memory and install folder are edited and then
// applied together (or reverted); the hotkey, the indicator, the language and
// the launch-log switch take effect at once.
import clsx from "clsx";
import { useEffect, useState, type ReactNode } from "react";

import { ActionButton } from "../../components/ActionButton";
import { Tooltip } from "../../components/Tooltip";
import { useI18n } from "../../i18n";
import { invoke } from "../../lib/bridge";
import type { LauncherInstallState } from "../../lib/types";
import { AccountPanel } from "./AccountPanel";
import { DiagnosticsPanel } from "./DiagnosticsPanel";
import { FolderPanel } from "./FolderPanel";
import { LanguagePanel } from "./LanguagePanel";
import { MemoryPanel } from "./MemoryPanel";
import { OverlayPanel } from "./OverlayPanel";
import { LINK_COPIED_MS } from "./settingsRules";
import { useInstallSettings } from "./useInstallSettings";
import { useOverlaySettings } from "./useOverlaySettings";
import { useWindowWidth } from "./useWindowWidth";

export { SETTINGS_LANGUAGES } from "./LanguagePanel";

const THREE_COLUMNS_PX = 1280;
const TWO_COLUMNS_PX = 1024;

export interface SettingsViewProps {
  ramMb: number;
  onRamChange(ramMb: number): void;
  installDir: string | null;
  onInstallDirChange(installDir: string): void;
  onLogout(): void;
  showLog: boolean;
  onShowLogChange(show: boolean): void;
  launcherInstallState: LauncherInstallState | null;
}

// The panels' state lives here, not in the panels: a change of the window's
// width moves panels between columns, which makes them afresh.
export function SettingsView(props: SettingsViewProps) {
  const { onLogout, showLog, onShowLogChange, launcherInstallState } = props;
  const { t } = useI18n();
  const width = useWindowWidth();

  // The start-up calls go out in this order: the hotkey, the indicator, the
  // version, the default folder, the machine's memory.
  const overlay = useOverlaySettings();
  const [appVersion, setAppVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    invoke<string>("get_app_version").then((value) => live && setAppVersion(String(value)), () => undefined);
    return () => {
      live = false;
    };
  }, []);
  const install = useInstallSettings(props);
  const { saveError, dirty, status } = install;

  const [linkCopied, setLinkCopied] = useState(false);
  async function copyDownloadLink() {
    const url = launcherInstallState?.official_download_url ?? "";
    if (url === "") return;
    try {
      await navigator.clipboard.writeText(url);
    } catch {
      return;
    }
    setLinkCopied(true);
    setTimeout(() => setLinkCopied(false), LINK_COPIED_MS);
  }

  const wide = width >= TWO_COLUMNS_PX;

  const memoryPanel = (
    <MemoryPanel
      key="memory"
      totalMb={install.totalMb}
      gameRam={install.gameRam}
      reserve={install.reserve}
      machineMax={install.machineMax}
      presets={install.presets}
      onChange={install.editRam}
    />
  );
  const folderPanel = (
    <FolderPanel
      key="folder"
      chosenFolder={install.chosenFolder}
      folderError={install.folderError}
      folderChanged={install.folderChanged}
      onBrowse={install.browseInstallDir}
      onUseDefault={install.useDefaultFolder}
    />
  );
  const overlayPanel = <OverlayPanel key="overlay" overlay={overlay} />;
  const languagePanel = <LanguagePanel key="language" />;
  const diagnosticsPanel = <DiagnosticsPanel key="diagnostics" showLog={showLog} onShowLogChange={onShowLogChange} />;
  const accountPanel = (
    <AccountPanel
      key="account"
      appVersion={appVersion}
      launcherInstallState={launcherInstallState}
      linkCopied={linkCopied}
      onCopyLink={copyDownloadLink}
      onLogout={onLogout}
    />
  );

  let columns: ReactNode[][];
  let template: string;
  if (width >= THREE_COLUMNS_PX) {
    columns = [[memoryPanel], [folderPanel, overlayPanel], [languagePanel, diagnosticsPanel, accountPanel]];
    template = "1.08fr 1fr 0.92fr";
  } else if (wide) {
    columns = [[memoryPanel, folderPanel], [overlayPanel, languagePanel, diagnosticsPanel, accountPanel]];
    template = "1fr 1fr";
  } else {
    columns = [[memoryPanel, folderPanel, overlayPanel, languagePanel, diagnosticsPanel, accountPanel]];
    template = "1fr";
  }

  const errorBox = saveError !== null && (
    <div
      role="alert"
      data-testid="settings-save-error"
      className={clsx(
        "rounded-md border border-red-500/30 bg-red-500/10 px-3 py-1.5 text-xs text-red-400",
        wide ? "max-w-[260px] truncate" : "break-words",
      )}
    >
      {saveError}
    </div>
  );

  return (
    <div data-testid="settings-view" className="flex h-full flex-col gap-4 p-4">
      <header className="panel-shell flex flex-wrap items-center gap-4 px-5 py-4">
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <span className="panel-caption">{t("settings.launch_bay")}</span>
            <span
              data-testid="settings-status"
              className={clsx(
                "rounded-full border px-2.5 py-0.5 font-mono text-[10px]",
                dirty ? "border-amber-400/40 bg-amber-400/10 text-amber-300" : "border-cyan-400/30 bg-cyan-400/10 text-cyan-300",
              )}
            >
              {t(install.statusKey)}
            </span>
          </div>
          <h1 className="mt-1 text-xl font-bold text-foreground">{t("settings.title")}</h1>
        </div>
        {wide && errorBox && <Tooltip text={saveError ?? ""}>{errorBox}</Tooltip>}
        <div className="flex shrink-0 gap-2">
          <ActionButton
            variant="primary"
            loading={status === "saving"}
            disabled={!dirty && status !== "error"}
            onClick={install.applySettings}
          >
            {status === "saved" ? t("settings.saved") : t("settings.apply_changes")}
          </ActionButton>
          <ActionButton variant="secondary" disabled={!dirty} onClick={install.revertSettings}>
            {t("settings.revert_changes")}
          </ActionButton>
        </div>
      </header>
      {!wide && errorBox}
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="grid items-start gap-4" style={{ gridTemplateColumns: template }}>
          {columns.map((column, index) => (
            <div key={index} className="flex min-w-0 flex-col gap-4">
              {column}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
