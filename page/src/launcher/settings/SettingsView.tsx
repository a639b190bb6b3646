// The settings view: game memory and install folder are edited and then
// applied together (or reverted); the hotkey, the indicator, the language and
// the launch-log switch take effect at once.
import clsx from "clsx";
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";

import { ActionButton } from "../../components/ActionButton";
import { Tooltip } from "../../components/Tooltip";
import { failureText, installFolderRefusal, useI18n, type Locale } from "../../i18n";
import { invoke } from "../../lib/bridge";
import { openDialog } from "../../lib/openDialog";
import {
  getDefaultInstallDir,
  getOverlayHotkey,
  getOverlayIndicatorEnabled,
  getSystemMemoryMb,
  saveSettings,
  setOverlayHotkey,
  setOverlayIndicatorEnabled,
} from "../../lib/commands";
import { MIN_RAM_MB, clampRamMb, maxGameRamMb } from "../../lib/ram";
import { trimOptional } from "../../lib/text";
import type { LauncherInstallState } from "../../lib/types";
import { RamSlider } from "../home/RamSlider";
import { SettingsPanel, SettingsTile, ToggleSwitch } from "./SettingsParts";
import {
  DEFAULT_OVERLAY_HOTKEY,
  HOTKEY_SAVED_MS,
  LINK_COPIED_MS,
  SETTINGS_SAVED_MS,
  formatHotkey,
  memoryPresets,
  recordHotkeyKey,
  settingsStatusKey,
  type SettingsSaveStatus,
} from "./settingsRules";
import { useWindowWidth } from "./useWindowWidth";

export const SETTINGS_LANGUAGES: readonly { id: Locale; label: string; short: string }[] = [
  { id: "uk", label: "Українська", short: "UK" },
  { id: "ru", label: "Русский", short: "RU" },
];

const THREE_COLUMNS_PX = 1280;
const TWO_COLUMNS_PX = 1024;
const UNKNOWN_TOTAL_MB = 16384;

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

export function SettingsView(props: SettingsViewProps) {
  const { ramMb, onRamChange, installDir, onInstallDirChange, onLogout, showLog, onShowLogChange, launcherInstallState } = props;
  const { t, locale, setLocale, formatError } = useI18n();
  const width = useWindowWidth();

  const [editedRam, setEditedRam] = useState(() => clampRamMb(ramMb));
  const [status, setStatus] = useState<SettingsSaveStatus>("idle");
  const [saveError, setSaveError] = useState<string | null>(null);
  // A refused install folder is shown under the folder, whole (its message
  // names the folder, which the header's one line would cut), for as long as
  // that folder is the one chosen.
  const [folderRefusal, setFolderRefusal] = useState<{ folder: string; message: string } | null>(null);
  const [appVersion, setAppVersion] = useState<string | null>(null);
  const [editedFolder, setEditedFolder] = useState(installDir ?? "");
  const [defaultFolder, setDefaultFolder] = useState("");
  const [totalMb, setTotalMb] = useState(UNKNOWN_TOTAL_MB);
  const [machineMax, setMachineMax] = useState(() => maxGameRamMb(UNKNOWN_TOTAL_MB));
  const [hotkey, setHotkey] = useState(DEFAULT_OVERLAY_HOTKEY);
  const [recording, setRecording] = useState(false);
  const [pendingHotkey, setPendingHotkey] = useState<string | null>(null);
  const [hotkeySaved, setHotkeySaved] = useState(false);
  const [hotkeyError, setHotkeyError] = useState<string | null>(null);
  const [indicator, setIndicator] = useState(true);
  const [linkCopied, setLinkCopied] = useState(false);

  // The five start-up calls; each answer is taken when it comes, a failure
  // keeps the start value.
  useEffect(() => {
    let live = true;
    getOverlayHotkey().then((value) => live && typeof value === "string" && setHotkey(value), () => undefined);
    getOverlayIndicatorEnabled().then((value) => live && setIndicator(value === true), () => undefined);
    invoke<string>("get_app_version").then((value) => live && setAppVersion(String(value)), () => undefined);
    getDefaultInstallDir().then((value) => live && setDefaultFolder(typeof value === "string" ? value : ""), () => undefined);
    getSystemMemoryMb().then(
      (total) => {
        if (!live) return;
        const max = maxGameRamMb(total);
        setTotalMb(total);
        setMachineMax(max);
        setEditedRam((edited) => clampRamMb(edited, max));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  // The held memory wins over an edit that was not applied.
  useEffect(() => setEditedRam(clampRamMb(ramMb, machineMax)), [ramMb, machineMax]);
  useEffect(() => setEditedFolder(installDir !== null && installDir !== "" ? installDir : defaultFolder), [installDir, defaultFolder]);

  const gameRam = clampRamMb(editedRam, machineMax);
  const savedRam = clampRamMb(ramMb, machineMax);
  const savedFolder = trimOptional(installDir !== null ? installDir : defaultFolder) ?? "";
  const chosenFolder = trimOptional(editedFolder) ?? defaultFolder;
  const memoryChanged = gameRam !== savedRam;
  const folderChanged = chosenFolder !== savedFolder;
  const dirty = memoryChanged || folderChanged;
  const reserve = Math.max(0, totalMb - gameRam);
  const presets = memoryPresets(machineMax);
  const statusKey = settingsStatusKey(status, dirty);
  const folderError = folderRefusal !== null && folderRefusal.folder === chosenFolder ? folderRefusal.message : null;

  async function applySettings() {
    const folder = trimOptional(editedFolder) ?? defaultFolder;
    const memory = gameRam;
    setStatus("saving");
    setSaveError(null);
    setFolderRefusal(null);
    try {
      await saveSettings(memory, trimOptional(folder) ?? null);
    } catch (failure) {
      // Nothing counts as saved: the edit stays and apply stays offered.
      setStatus("error");
      const message = formatError(failure, "settings.save_error");
      if (installFolderRefusal(failureText(failure))) setFolderRefusal({ folder, message });
      else setSaveError(message);
      return;
    }
    onRamChange(memory);
    if (folder !== "") onInstallDirChange(folder);
    setStatus("saved");
    setTimeout(() => setStatus((current) => (current === "saved" ? "idle" : current)), SETTINGS_SAVED_MS);
  }

  function revertSettings() {
    setEditedRam(savedRam);
    setEditedFolder(savedFolder !== "" ? savedFolder : defaultFolder);
    setSaveError(null);
    setFolderRefusal(null);
    setStatus("idle");
  }

  async function browseInstallDir() {
    try {
      const chosen = await openDialog({ directory: true, title: t("settings.select_folder") });
      if (typeof chosen === "string" && chosen !== "") setEditedFolder(chosen);
    } catch (failure) {
      // A picker that fails changes nothing; one that refused the choice
      // (a name the launcher cannot pass on) says so.
      setSaveError(formatError(failure, "settings.save_error"));
    }
  }

  const recordButton = useRef<HTMLButtonElement>(null);

  function toggleRecording() {
    if (recording) {
      setRecording(false);
    } else {
      setRecording(true);
      recordButton.current?.focus();
    }
    setPendingHotkey(null);
    setHotkeyError(null);
  }

  function onRecorderKey(event: KeyboardEvent<HTMLButtonElement>) {
    if (!recording) return;
    event.preventDefault();
    event.stopPropagation();
    const step = recordHotkeyKey(event);
    if (step.kind === "cancel") {
      setRecording(false);
      setPendingHotkey(null);
      setHotkeyError(null);
    } else if (step.kind === "refused") {
      setHotkeyError(t("settings.hotkey_error"));
    } else if (step.kind === "hotkey") {
      setPendingHotkey(step.hotkey);
      setHotkeyError(null);
      setRecording(false);
    }
  }

  async function applyHotkey() {
    if (pendingHotkey === null) return;
    const next = pendingHotkey;
    setHotkeyError(null);
    try {
      await setOverlayHotkey(next);
    } catch {
      setHotkeyError(t("settings.hotkey_error"));
      return;
    }
    setHotkey(next);
    setPendingHotkey(null);
    setHotkeySaved(true);
    setTimeout(() => setHotkeySaved(false), HOTKEY_SAVED_MS);
  }

  function setIndicatorEnabled(value: boolean) {
    setIndicator(value);
    setOverlayIndicatorEnabled(value).catch(() => setIndicator(!value));
  }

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

  const fromUpdateDir = launcherInstallState?.running_from_update_dir === true;
  const wide = width >= TWO_COLUMNS_PX;

  const memoryPanel = (
    <SettingsPanel key="memory" icon="memory" title={t("settings.memory_profile")} caption="01">
      <div className="grid grid-cols-3 gap-2">
        <SettingsTile label={t("settings.total_ram")} value={totalMb} />
        <SettingsTile label={t("settings.game_ram")} value={gameRam} active />
        <SettingsTile label={t("settings.system_reserve")} value={reserve} />
      </div>
      <div className="steel-slot flex flex-col gap-3 p-3">
        <div className="flex items-baseline justify-between gap-2">
          <span className="text-xs text-muted-foreground">{t("settings.allocated")}</span>
          <span data-testid="settings-allocated" className="font-mono text-2xl font-bold text-primary">
            {gameRam} MB
          </span>
        </div>
        <RamSlider
          value={gameRam}
          max={Math.max(machineMax, MIN_RAM_MB)}
          label={t("settings.game_ram")}
          onChange={(value) => setEditedRam(clampRamMb(value, machineMax))}
        />
      </div>
      <div className="grid grid-cols-2 gap-2">
        {presets.map((preset) => {
          const on = preset.value === gameRam;
          return (
            <button
              key={preset.labelKey}
              type="button"
              aria-pressed={on}
              onClick={() => setEditedRam(preset.value)}
              className={clsx(
                "signal-button flex flex-col items-start rounded-md px-3 py-2 text-left",
                on && "border-primary/60 bg-primary/10",
              )}
            >
              <span className={clsx("text-xs", on ? "text-primary" : "text-muted-foreground")}>{t(preset.labelKey)}</span>
              <span className="font-mono text-sm font-semibold text-foreground">{preset.value} MB</span>
            </button>
          );
        })}
      </div>
    </SettingsPanel>
  );

  const folderPanel = (
    <SettingsPanel key="folder" icon="folder" title={t("settings.file_vault")} caption="02">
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
        <ActionButton variant="secondary" className="px-4 py-2" onClick={browseInstallDir}>
          {t("settings.browse")}
        </ActionButton>
        <ActionButton variant="ghost" className="px-4 py-2" onClick={() => defaultFolder !== "" && setEditedFolder(defaultFolder)}>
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

  const overlayPanel = (
    <SettingsPanel key="overlay" icon="overlay" title={t("settings.overlay_module")} caption="03">
      <div className="flex items-stretch gap-2">
        <div className="steel-slot min-w-0 flex-1 px-3 py-2">
          <div className="panel-caption">{pendingHotkey !== null ? t("settings.pending_hotkey") : t("settings.overlay_hotkey_current")}</div>
          <div data-testid="settings-hotkey" className="mt-1 truncate font-mono text-sm font-bold text-foreground">
            {recording ? t("settings.hotkey_recording") : formatHotkey(pendingHotkey ?? hotkey)}
          </div>
        </div>
        {/* The button shares one grid cell with both of its labels, laid out
            unseen, so it keeps the width of the longer one and nothing moves
            when recording starts; the pulse is a layer of its own under the
            label. (A button that narrowed while its whole self pulsed left
            the old label painted in the webview's compositor.) */}
        <div className="grid shrink-0">
          {[t("settings.record_hotkey"), t("settings.hotkey_cancel")].map((label, index) => (
            <span
              key={index}
              aria-hidden="true"
              className="invisible col-start-1 row-start-1 min-w-[98px] border px-3 text-xs font-medium whitespace-nowrap"
            >
              {label}
            </span>
          ))}
          <button
            ref={recordButton}
            type="button"
            onClick={toggleRecording}
            onKeyDown={onRecorderKey}
            data-testid="hotkey-record"
            className={clsx(
              "signal-button relative col-start-1 row-start-1 min-w-[98px] rounded-md px-3 text-xs font-medium whitespace-nowrap",
              recording ? "border-primary/60 text-primary" : "text-foreground",
            )}
          >
            {recording && <span aria-hidden="true" className="pointer-events-none absolute inset-0 animate-pulse rounded-md bg-primary/10" />}
            <span className="relative">{recording ? t("settings.hotkey_cancel") : t("settings.record_hotkey")}</span>
          </button>
        </div>
      </div>
      <div className="flex items-center justify-between gap-2">
        <span role={hotkeyError !== null ? "alert" : undefined} className="min-w-0 text-xs text-red-400">
          {hotkeyError}
        </span>
        <ActionButton variant="secondary" className="shrink-0 px-4 py-2" disabled={pendingHotkey === null} onClick={applyHotkey}>
          {hotkeySaved ? t("settings.hotkey_saved") : t("settings.apply_hotkey")}
        </ActionButton>
      </div>
      <div className="steel-slot px-3 py-2.5">
        <ToggleSwitch
          title={t("settings.overlay_indicator")}
          onLabel={t("settings.overlay_indicator_on")}
          offLabel={t("settings.overlay_indicator_off")}
          ariaLabel={t("settings.toggle_overlay_indicator")}
          checked={indicator}
          onChange={setIndicatorEnabled}
        />
      </div>
    </SettingsPanel>
  );

  const languagePanel = (
    <SettingsPanel key="language" icon="language" title={t("settings.language")} caption="04">
      <div className="grid grid-cols-2 gap-2">
        {SETTINGS_LANGUAGES.map((language) => {
          const on = language.id === locale;
          return (
            <button
              key={language.id}
              type="button"
              aria-pressed={on}
              onClick={() => setLocale(language.id)}
              className={clsx("signal-button flex flex-col items-start rounded-md px-3 py-2", on && "border-primary/60 bg-primary/10")}
            >
              <span className={clsx("font-mono text-[10px]", on ? "text-primary" : "text-muted-foreground")}>{language.short}</span>
              <span className="text-sm text-foreground">{language.label}</span>
            </button>
          );
        })}
      </div>
    </SettingsPanel>
  );

  const diagnosticsPanel = (
    <SettingsPanel key="diagnostics" icon="diagnostics" title={t("settings.diagnostics")} caption="05">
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

  const accountPanel = (
    <SettingsPanel key="account" icon="account" title={t("settings.account_access")} caption="06">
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
          <ActionButton variant="secondary" className="px-4 py-2" onClick={copyDownloadLink}>
            {linkCopied ? t("settings.download_link_copied") : t("settings.copy_download_link")}
          </ActionButton>
        </div>
      )}
      <ActionButton variant="danger" className="w-full" onClick={onLogout}>
        {t("settings.logout")}
      </ActionButton>
    </SettingsPanel>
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
              {t(statusKey)}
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
            onClick={applySettings}
          >
            {status === "saved" ? t("settings.saved") : t("settings.apply_changes")}
          </ActionButton>
          <ActionButton variant="secondary" disabled={!dirty} onClick={revertSettings}>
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
