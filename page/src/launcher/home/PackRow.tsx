import clsx from "clsx";
import { AnimatePresence, motion } from "framer-motion";
import type { ReactNode } from "react";

import { GearIcon } from "../../components/icons";
import { Tooltip } from "../../components/Tooltip";
import { useI18n } from "../../i18n";
import { MIN_RAM_MB } from "../../lib/ram";
import type { PackFile, PackSummary, PingResult } from "../../lib/types";
import { fileNameOf, isLocked, serverLoadPercent } from "./launchRules";
import { RamSlider } from "./RamSlider";

// Marks that tell a press inside a pack's settings panel, or on its gear
// button, from a press outside them.
export const PANEL_ATTRIBUTE = "data-pack-panel";
export const GEAR_ATTRIBUTE = "data-pack-gear";

export interface OptionalModsView {
  files: PackFile[] | undefined;
  loading: boolean;
  choice: readonly string[];
  onToggle(fileId: string, checked: boolean): void;
}

export interface PackRowProps {
  pack: PackSummary;
  shown: boolean;
  status: PingResult | undefined;
  settingsOpen: boolean;
  onSelect(): void;
  onToggleSettings(): void;
  action: ReactNode;
  gameRamMb: number;
  maxRamMb: number;
  onRamChange(value: number): void;
  // Given for administrators only.
  optionalMods?: OptionalModsView;
}

export function PackRow(props: PackRowProps) {
  const { pack, shown, status, settingsOpen, onSelect, onToggleSettings, action } = props;
  const { t } = useI18n();
  const online = status?.online === true;
  const load = serverLoadPercent(status);
  const locked = isLocked(pack);
  return (
    <li
      data-testid="pack-row"
      data-pack-id={pack.id}
      aria-current={shown ? "true" : undefined}
      onClick={onSelect}
      className={clsx(
        "cursor-pointer overflow-hidden rounded-lg border transition-colors duration-200",
        shown ? "border-primary/35 bg-primary/8" : "border-white/6 bg-white/[0.025] hover:border-white/12 hover:bg-white/[0.045]",
      )}
    >
      <div className="flex items-center gap-3 px-3 py-2.5">
        <div
          className={clsx(
            "flex h-9 w-9 shrink-0 items-center justify-center rounded-md text-sm font-bold",
            shown ? "gradient-primary text-primary-foreground" : "bg-white/6 text-muted-foreground",
          )}
        >
          {(Array.from(pack.name)[0] ?? "").toUpperCase()}
        </div>
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-semibold text-foreground">{pack.name}</div>
          <div className="flex items-center gap-1.5 text-[11px] text-muted-foreground">
            <span className="truncate">Minecraft {pack.mc_version}</span>
            {pack.is_dev && <span className="rounded bg-secondary/15 px-1 text-[9px] font-bold text-secondary">DEV</span>}
            {locked && <span className="rounded bg-red-500/15 px-1 text-[9px] font-semibold text-red-400">{t("home.locked")}</span>}
          </div>
        </div>
        <div className="flex shrink-0 items-center gap-1.5 text-[11px] text-muted-foreground" data-testid="row-status">
          <span className={clsx("status-dot h-1.5 w-1.5 rounded-full bg-current", online ? "text-emerald-400" : "text-red-500")} />
          {online ? `${status.players_online}/${status.players_max}` : t("home.offline")}
        </div>
        <Tooltip text={t("home.settings")}>
          <button
            type="button"
            {...{ [GEAR_ATTRIBUTE]: pack.id }}
            aria-label={t("home.settings")}
            aria-expanded={settingsOpen}
            onClick={(event) => {
              event.stopPropagation();
              onToggleSettings();
            }}
            className={clsx(
              "flex h-8 w-8 shrink-0 items-center justify-center rounded-md transition-colors",
              settingsOpen ? "bg-primary/15 text-primary" : "text-muted-foreground hover:bg-white/8 hover:text-foreground",
            )}
          >
            <GearIcon size={15} />
          </button>
        </Tooltip>
        {action}
      </div>
      <div className="h-0.5 bg-white/4">
        <motion.div
          className={clsx("h-full", online ? "bg-primary/70" : "bg-steel")}
          initial={{ width: 0 }}
          animate={{ width: `${load}%` }}
          transition={{ duration: 0.5, ease: "easeOut" }}
        />
      </div>
      <AnimatePresence initial={false}>
        {settingsOpen && <PackSettingsPanel {...props} />}
      </AnimatePresence>
    </li>
  );
}

function PackSettingsPanel({ pack, gameRamMb, maxRamMb, onRamChange, optionalMods }: PackRowProps) {
  const { t } = useI18n();
  const about = isLocked(pack)
    ? t("home.dev_pack_hint")
    : pack.description
      ? pack.description
      : `${pack.server_address}:${pack.server_port}`;
  return (
    <motion.div
      {...{ [PANEL_ATTRIBUTE]: pack.id }}
      data-testid="pack-settings"
      initial={{ height: 0, opacity: 0 }}
      animate={{ height: "auto", opacity: 1 }}
      exit={{ height: 0, opacity: 0 }}
      transition={{ duration: 0.18, ease: "easeOut" }}
      onClick={(event) => event.stopPropagation()}
      className="cursor-default overflow-hidden"
    >
      <div className="grid grid-cols-2 gap-2 border-t border-white/6 p-3">
        <div className="steel-slot min-w-0 px-3 py-2">
          <div className="panel-caption">{t("home.settings")}</div>
          <p className="mt-1 line-clamp-3 text-xs text-foreground/85">{about}</p>
          <p className="mt-1.5 font-mono text-[10px] text-muted-foreground">
            {t("home.rec_ram")}: {pack.rec_ram} MB | {t("home.min_ram")}: {Math.max(pack.min_ram, MIN_RAM_MB)} MB
          </p>
        </div>
        <div className="steel-slot min-w-0 px-3 py-2">
          <div className="mb-2 flex items-center justify-between text-xs">
            <span className="text-muted-foreground">{t("home.ram")}</span>
            <span className="font-mono font-semibold text-primary">{gameRamMb} MB</span>
          </div>
          <RamSlider value={gameRamMb} max={maxRamMb} label={t("home.ram")} onChange={onRamChange} />
        </div>
        {optionalMods && <OptionalModsBox mods={optionalMods} />}
      </div>
    </motion.div>
  );
}

function OptionalModsBox({ mods }: { mods: OptionalModsView }) {
  const { t } = useI18n();
  const files = mods.files ?? [];
  return (
    <div className="steel-slot col-span-2 px-3 py-2" data-testid="optional-mods">
      <div className="flex items-center justify-between">
        <span className="panel-caption">{t("home.optional_mods")}</span>
        <span className="font-mono text-[10px] text-muted-foreground" data-testid="optional-mods-count">
          {mods.choice.length}/{files.length}
        </span>
      </div>
      {mods.loading ? (
        <p className="mt-1.5 text-xs text-muted-foreground">{t("home.optional_mods_loading")}</p>
      ) : files.length === 0 ? (
        <p className="mt-1.5 text-xs text-muted-foreground">{t("home.optional_mods_empty")}</p>
      ) : (
        <ul className="mt-1.5 max-h-[104px] overflow-y-auto pr-1">
          {files.map((file) => (
            <li key={file.id}>
              <Tooltip text={file.path}>
                <label className="flex cursor-pointer items-center gap-2 rounded px-1 py-1 text-xs hover:bg-white/4">
                  <input
                    type="checkbox"
                    checked={mods.choice.includes(file.id)}
                    onChange={(event) => mods.onToggle(file.id, event.target.checked)}
                    className="h-3.5 w-3.5 accent-[hsl(var(--primary))]"
                  />
                  <span className="min-w-0 flex-1 truncate text-foreground/90">{fileNameOf(file.path)}</span>
                  <span className="rounded bg-white/6 px-1 font-mono text-[9px] text-muted-foreground">SHA</span>
                </label>
              </Tooltip>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
