import clsx from "clsx";

import { useI18n } from "../../i18n";
import { MIN_RAM_MB } from "../../lib/ram";
import { RamSlider } from "../home/RamSlider";
import { SettingsPanel, SettingsTile } from "./SettingsParts";
import type { MemoryPreset } from "./settingsRules";

export interface MemoryPanelProps {
  totalMb: number;
  gameRam: number;
  reserve: number;
  machineMax: number;
  presets: readonly MemoryPreset[];
  // The edited memory, not yet applied.
  onChange(ramMb: number): void;
}

// The game's memory: the machine's, the game's and what is left, a slider
// and the presets.
export function MemoryPanel({ totalMb, gameRam, reserve, machineMax, presets, onChange }: MemoryPanelProps) {
  const { t } = useI18n();
  return (
    <SettingsPanel icon="memory" title={t("settings.memory_profile")} caption="01">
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
          onChange={onChange}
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
              onClick={() => onChange(preset.value)}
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
}
