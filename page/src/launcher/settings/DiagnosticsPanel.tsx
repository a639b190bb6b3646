import { useI18n } from "../../i18n";
import { SettingsPanel, ToggleSwitch } from "./SettingsParts";

export interface DiagnosticsPanelProps {
  showLog: boolean;
  onShowLogChange(show: boolean): void;
}

// The launch log's switch.
export function DiagnosticsPanel({ showLog, onShowLogChange }: DiagnosticsPanelProps) {
  const { t } = useI18n();
  return (
    <SettingsPanel icon="diagnostics" title={t("settings.diagnostics")} caption="05">
      <ToggleSwitch
        title={t("settings.download_log")}
        onLabel={t("settings.logs_enabled")}
        offLabel={t("settings.logs_disabled")}
        ariaLabel={t("settings.toggle_log")}
        checked={showLog}
        onChange={onShowLogChange}
      />
    </SettingsPanel>
  );
}
