// Small pieces of the cases panel: icons, rarity badges, tiles and cards.
// Every service text is drawn as text.
import clsx from "clsx";
import { useState } from "react";

import { QuietImage } from "../../components/QuietImage";
import { rarityStyle, resolveRewardIcon, REEL_CARD_HEIGHT_PX, REEL_CARD_WIDTH_PX, type ReelEntry } from "./casesRules";

export function RewardIcon({ icon, fallback, size }: { icon: string | null | undefined; fallback: string; size: number }) {
  const resolved = resolveRewardIcon(icon);
  if (resolved.kind === "image") {
    return (
      <QuietImage testId="reward-icon-image" src={resolved.src} className="pointer-events-none select-none object-contain" style={{ width: size, height: size }} />
    );
  }
  return (
    <span
      className="flex items-center justify-center overflow-hidden whitespace-nowrap leading-none"
      style={{ width: size, height: size, fontSize: Math.round(size * 0.62) }}
    >
      {resolved.kind === "text" ? resolved.text : fallback}
    </span>
  );
}

export function RarityBadge({ rarity, compact = false }: { rarity: string; compact?: boolean }) {
  const style = rarityStyle(rarity);
  return (
    <span
      data-testid="rarity-badge"
      className={clsx(
        "inline-flex shrink-0 items-center gap-1 rounded-full border px-2 py-0.5 font-mono text-[10px] font-semibold tracking-wider",
        style.badge,
      )}
    >
      <span aria-hidden="true">{style.glyph}</span>
      {compact ? style.label.slice(0, 4) : style.label}
    </span>
  );
}

// The label is never cut: in a narrow tile it goes on to a second line.
export function StatTile({ label, value }: { label: string; value: string | number }) {
  return (
    <div className="steel-slot min-w-0 px-3 py-2" data-testid="stat-tile">
      <div className="panel-caption break-words leading-snug" data-testid="stat-tile-label">
        {label}
      </div>
      <div className="mt-0.5 truncate font-mono text-base font-semibold text-white">{value}</div>
    </div>
  );
}

export function CaseLetter({ size }: { size: number }) {
  return (
    <span
      className="flex items-center justify-center font-black text-white/15"
      style={{ width: size, height: size, fontSize: Math.round(size * 0.55) }}
    >
      C
    </span>
  );
}

// The case's picture, or the letter when it has none or it cannot be loaded.
export function CaseImage({ src, size, letter }: { src: string | undefined; size: number; letter: number }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (!src || failed === src) return <CaseLetter size={letter} />;
  return (
    <img
      src={src}
      alt=""
      draggable={false}
      className="object-cover"
      style={{ width: size, height: size }}
      onError={() => setFailed(src)}
    />
  );
}

export function ReelCard({ entry }: { entry: ReelEntry }) {
  const style = rarityStyle(entry.rarity);
  return (
    <div
      data-testid="reel-card"
      data-win={entry.win ? "true" : "false"}
      className={clsx(
        "relative flex shrink-0 flex-col overflow-hidden rounded-xl border bg-gradient-to-b to-[#0a0f15]",
        style.border,
        style.gradient,
        style.glow,
        entry.win && "ring-2 ring-amber-300/90",
      )}
      style={{ width: REEL_CARD_WIDTH_PX, height: REEL_CARD_HEIGHT_PX }}
    >
      <span
        className={clsx(
          "absolute right-1.5 top-1.5 flex h-5 w-5 items-center justify-center rounded-md border text-[11px]",
          style.badge,
        )}
      >
        {style.glyph}
      </span>
      <div className="flex flex-1 items-center justify-center pt-2">
        <RewardIcon icon={entry.icon} fallback={style.glyph} size={48} />
      </div>
      <div className="bg-black/55 px-2 py-1.5">
        <div className="truncate text-[11px] font-medium text-white">{entry.title}</div>
        <div className={clsx("truncate font-mono text-[9px] tracking-wider", style.text)}>{style.label}</div>
      </div>
    </div>
  );
}
