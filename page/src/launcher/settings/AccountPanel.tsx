import { ActionButton } from "../../components/ActionButton";
import { useI18n } from "../../i18n";
import type { LauncherInstallState } from "../../lib/types";
import { SettingsPanel, SettingsTile } from "./SettingsParts";

export interface AccountPanelProps {
  appVersion: string | null;
  launcherInstallState: LauncherInstallState | null;
  linkCopied: boolean;
  onCopyLink(): void;
  onLogout(): void;
}

// The version, the launch file in use (with the download link when it is the
// update folder's) and the sign-out.
export function AccountPanel({ appVersion, launcherInstallState, linkCopied, onCopyLink, onLogout }: AccountPanelProps) {
  const { t } = useI18n();
  const fromUpdateDir = launcherInstallState?.running_from_update_dir === true;
  return (
    <SettingsPanel icon="account" title={t("settings.account_access")} caption="06">
      <div className="grid grid-cols-2 gap-2">
        <SettingsTile label={t("settings.version_label")} value={appVersion ?? "..."} />
        <SettingsTile
          label={t("settings.launch_file_status")}
          value={fromUpdateDir ? t("settings.launch_file_inner") : t("settings.launch_file_main")}
        />
      </div>
      {fromUpdateDir && (
        <div className="steel-slot flex flex-col gap-2 p-3">
          <div className="text-sm font-medium text-amber-300">{t("settings.launch_file_recommendation")}</div>
          <p className="text-xs text-muted-foreground">{t("settings.launch_file_recommendation_hint")}</p>
          <div className="font-mono text-[11px] break-all text-foreground">{launcherInstallState?.official_download_url}</div>
          <ActionButton variant="secondary" className="px-4 py-2" onClick={onCopyLink}>
            {linkCopied ? t("settings.download_link_copied") : t("settings.copy_download_link")}
          </ActionButton>
        </div>
      )}
      <ActionButton variant="danger" className="w-full" onClick={onLogout}>
        {t("settings.logout")}
      </ActionButton>
    </SettingsPanel>
  );
}
