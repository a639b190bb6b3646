import { useEffect, useState } from "react";

import { failureText, installFolderRefusal, useI18n } from "../../i18n";
import { openDialog } from "../../lib/openDialog";
import { getDefaultInstallDir, getSystemMemoryMb, saveSettings } from "../../lib/commands";
import { clampRamMb, maxGameRamMb } from "../../lib/ram";
import { trimOptional } from "../../lib/text";
import { SETTINGS_SAVED_MS, memoryPresets, settingsStatusKey, type MemoryPreset, type SettingsSaveStatus } from "./settingsRules";
import type { TextKey } from "../../i18n";

const UNKNOWN_TOTAL_MB = 16384;

export interface InstallSettingsInputs {
  ramMb: number;
  onRamChange(ramMb: number): void;
  installDir: string | null;
  onInstallDirChange(installDir: string): void;
}

export interface InstallSettings {
  totalMb: number;
  machineMax: number;
  gameRam: number;
  reserve: number;
  presets: readonly MemoryPreset[];
  chosenFolder: string;
  folderChanged: boolean;
  folderError: string | null;
  // Memory or folder edited and not applied.
  dirty: boolean;
  status: SettingsSaveStatus;
  statusKey: TextKey;
  saveError: string | null;
  editRam(ramMb: number): void;
  useDefaultFolder(): void;
  browseInstallDir(): Promise<void>;
  applySettings(): Promise<void>;
  revertSettings(): void;
}

// The game memory and the install folder: edited, then applied together (or
// reverted); the held values win over an edit not applied.
export function useInstallSettings({ ramMb, onRamChange, installDir, onInstallDirChange }: InstallSettingsInputs): InstallSettings {
  const { t, formatError } = useI18n();
  const [editedRam, setEditedRam] = useState(() => clampRamMb(ramMb));
  const [status, setStatus] = useState<SettingsSaveStatus>("idle");
  const [saveError, setSaveError] = useState<string | null>(null);
  // A refused install folder is shown under the folder, whole (its message
  // names the folder, which the header's one line would cut), for as long as
  // that folder is the one chosen.
  const [folderRefusal, setFolderRefusal] = useState<{ folder: string; message: string } | null>(null);
  const [editedFolder, setEditedFolder] = useState(installDir ?? "");
  const [defaultFolder, setDefaultFolder] = useState("");
  const [totalMb, setTotalMb] = useState(UNKNOWN_TOTAL_MB);
  const [machineMax, setMachineMax] = useState(() => maxGameRamMb(UNKNOWN_TOTAL_MB));

  // Each answer is taken when it comes; a failure keeps the start value.
  useEffect(() => {
    let live = true;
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
      // It opens at the folder shown now (or the nearest one above it).
      const chosen = await openDialog({ directory: true, title: t("settings.select_folder"), defaultPath: chosenFolder || undefined });
      if (typeof chosen === "string" && chosen !== "") setEditedFolder(chosen);
    } catch (failure) {
      // A picker that fails changes nothing; one that refused the choice
      // (a name the launcher cannot pass on) says so.
      setSaveError(formatError(failure, "settings.save_error"));
    }
  }

  return {
    totalMb,
    machineMax,
    gameRam,
    reserve,
    presets,
    chosenFolder,
    folderChanged,
    folderError,
    dirty,
    status,
    statusKey,
    saveError,
    editRam: (value) => setEditedRam(clampRamMb(value, machineMax)),
    useDefaultFolder: () => defaultFolder !== "" && setEditedFolder(defaultFolder),
    browseInstallDir,
    applySettings,
    revertSettings,
  };
}
