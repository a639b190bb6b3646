import clsx from "clsx";

import { ActionButton } from "../../components/ActionButton";
import { useI18n } from "../../i18n";
import { SettingsPanel } from "./SettingsParts";

export interface FolderPanelProps {
  chosenFolder: string;
  // Why the chosen folder was refused, if it was.
  folderError: string | null;
  folderChanged: boolean;
  onBrowse(): void;
  onUseDefault(): void;
}

// The install folder: the one chosen, the picker and the default.
export function FolderPanel({ chosenFolder, folderError, folderChanged, onBrowse, onUseDefault }: FolderPanelProps) {
  const { t } = useI18n();
  return (
    <SettingsPanel icon="folder" title={t("settings.file_vault")} caption="02">
      <div className="steel-slot px-3 py-2">
        <div className="panel-caption">{t("settings.current_folder")}</div>
        <div data-testid="settings-folder" className="mt-1 line-clamp-2 font-mono text-xs break-all text-foreground">
          {chosenFolder !== "" ? chosenFolder : "..."}
        </div>
      </div>
      {folderError !== null && (
        <div
          role="alert"
          data-testid="settings-folder-error"
          className="rounded-md border border-red-500/30 bg-red-500/10 px-3 py-1.5 text-xs break-words text-red-400"
        >
          {folderError}
        </div>
      )}
      <div className="flex flex-wrap items-center gap-2">
        <ActionButton variant="secondary" className="px-4 py-2" onClick={onBrowse}>
          {t("settings.browse")}
        </ActionButton>
        <ActionButton variant="ghost" className="px-4 py-2" onClick={onUseDefault}>
          {t("settings.use_default")}
        </ActionButton>
        <span
          className={clsx(
            "ml-auto rounded-full border px-2.5 py-0.5 font-mono text-[10px] uppercase",
            folderChanged ? "border-amber-400/40 text-amber-300" : "border-cyan-400/30 text-cyan-300",
          )}
        >
          {folderChanged ? t("settings.unsaved_badge") : t("settings.saved_badge")}
        </span>
      </div>
    </SettingsPanel>
  );
}
