import clsx from "clsx";
import { motion } from "framer-motion";
import type { ReactNode } from "react";

import { useI18n } from "../../i18n";
import type { PackSummary, PingResult } from "../../lib/types";
import { serverLoadPercent } from "./launchRules";
import { RamSlider } from "./RamSlider";

export interface PackDetailProps {
  pack: PackSummary;
  status: PingResult | undefined;
  gameRamMb: number;
  maxRamMb: number;
  onRamChange(value: number): void;
  action: ReactNode;
}

function Tile({ caption, value }: { caption: string; value: ReactNode }) {
  return (
    <div className="steel-slot min-w-0 px-3 py-1.5">
      <div className="panel-caption truncate">{caption}</div>
      <div className="truncate text-sm font-semibold text-foreground">{value}</div>
    </div>
  );
}

export function PackDetail({ pack, status, gameRamMb, maxRamMb, onRamChange, action }: PackDetailProps) {
  const { t } = useI18n();
  const online = status?.online === true;
  const load = serverLoadPercent(status);
  return (
    <section className="deck-panel flex min-w-0 flex-col gap-2.5 p-4" aria-label={pack.name} data-testid="pack-detail">
      <div>
        <div className="panel-caption">{t("home.pack_bay")}</div>
        <div className="flex items-center gap-2">
          <h2 className="min-w-0 truncate text-lg leading-snug font-bold text-foreground">{pack.name}</h2>
          <span
            data-testid="detail-status-dot"
            data-online={online}
            className={clsx("status-dot h-2 w-2 shrink-0 rounded-full bg-current", online ? "text-emerald-400" : "text-red-500")}
          />
        </div>
      </div>

      <div className="grid grid-cols-2 gap-2">
        <Tile caption="Minecraft" value={pack.mc_version} />
        <Tile caption="Java" value={pack.java_version} />
        <Tile caption={t("home.players")} value={online ? `${status.players_online}/${status.players_max}` : t("home.offline")} />
        <Tile caption={t("home.ram")} value={`${gameRamMb} MB`} />
      </div>

      <div>
        <div className="flex items-center justify-between">
          <span className="panel-caption">{t("home.server_load")}</span>
          <span className="font-mono text-[11px] text-muted-foreground" data-testid="detail-load">
            {Math.round(load)}%
          </span>
        </div>
        <div className="meter-track mt-1.5 h-1.5">
          <motion.div
            className={clsx("h-full rounded-full", online ? "gradient-primary" : "bg-steel")}
            initial={{ width: 0 }}
            animate={{ width: `${load}%` }}
            transition={{ duration: 0.55, ease: "easeOut" }}
          />
        </div>
      </div>

      <div className="steel-slot px-3 py-2">
        <div className="mb-1.5 flex items-center justify-between text-xs">
          <span className="text-muted-foreground">{t("home.ram")}</span>
          <span className="font-mono font-semibold text-primary">{gameRamMb} MB</span>
        </div>
        <RamSlider value={gameRamMb} max={maxRamMb} label={t("home.ram")} onChange={onRamChange} />
      </div>

      {pack.description && <p className="line-clamp-2 text-xs leading-relaxed text-muted-foreground">{pack.description}</p>}

      <div className="mt-auto">{action}</div>
    </section>
  );
}
