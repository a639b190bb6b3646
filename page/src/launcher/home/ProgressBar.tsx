import clsx from "clsx";
import { motion } from "framer-motion";

import { clampPercent, formatBytes, formatSpeed } from "./format";

export interface ProgressBarProps {
  value: number | null;
  label: string;
  downloadedBytes?: number;
  totalBytes?: number;
  speed?: number;
  className?: string;
}

export function ProgressBar({ value, label, downloadedBytes, totalBytes, speed, className }: ProgressBarProps) {
  const percent = clampPercent(value);
  const bytesKnown = downloadedBytes !== undefined && totalBytes !== undefined && totalBytes > 0;
  const speedShown = speed !== undefined && speed > 0;
  return (
    <div className={clsx("panel-shell px-4 py-3", className)} data-testid="launch-progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(percent)} aria-label={label}>
      <div className="flex items-center justify-between gap-3 text-xs">
        <span className="min-w-0 truncate text-foreground" data-testid="progress-label">
          {label}
        </span>
        <span className="shrink-0 font-mono font-semibold text-primary" data-testid="progress-percent">
          {Math.round(percent)}%
        </span>
      </div>
      <div className="meter-track mt-2 h-2">
        <motion.div
          className="gradient-primary shimmer h-full rounded-full"
          initial={false}
          animate={{ width: `${percent}%` }}
          transition={{ duration: 0.3, ease: "easeOut" }}
        />
      </div>
      {(bytesKnown || speed !== undefined) && (
        <div className="mt-1.5 flex justify-between font-mono text-[10px] text-muted-foreground">
          <span data-testid="progress-bytes">{bytesKnown ? `${formatBytes(downloadedBytes)} / ${formatBytes(totalBytes)}` : ""}</span>
          <span data-testid="progress-speed">{speedShown ? formatSpeed(speed) : ""}</span>
        </div>
      )}
    </div>
  );
}
