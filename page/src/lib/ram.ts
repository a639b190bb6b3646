// Game memory rules shared by the play page and the settings view. The backend
// rounds and clamps again by the same rules, so these values pass it unchanged.

export const MIN_RAM_MB = 1024;
export const RAM_STEP_MB = 512;
export const DEFAULT_RAM_MB = 3072;
export const SYSTEM_RESERVE_MB = 2048;
export const MAX_RAM_MB = 65536;

// Largest game memory offered while the computer's memory size is unknown.
export const UNKNOWN_MACHINE_MAX_RAM_MB = 16384;

// null, undefined and "" mean "no value": a plain numeric conversion would turn
// them into 0 and so into the minimum, and a fresh install (ram_mb null) would
// then launch with 1024 MiB instead of the default.
function toNumber(value: unknown): number {
  if (typeof value === "number") return value;
  if (value === null || value === undefined || value === "") return Number.NaN;
  return Number(value);
}

export function clampRamMb(value: unknown, max: number = MAX_RAM_MB): number {
  const n = toNumber(value);
  if (!Number.isFinite(n)) return Math.min(DEFAULT_RAM_MB, max);
  // Math.round rounds halves upwards: 1280 MiB becomes 1536.
  const rounded = Math.round(n / RAM_STEP_MB) * RAM_STEP_MB;
  const upper = Math.max(MIN_RAM_MB, Math.min(max, MAX_RAM_MB));
  return Math.min(Math.max(rounded, MIN_RAM_MB), upper);
}

export function maxGameRamMb(totalMb: unknown): number {
  const n = toNumber(totalMb);
  if (!Number.isFinite(n) || n <= 0) return UNKNOWN_MACHINE_MAX_RAM_MB;
  return Math.max(Math.floor((n - SYSTEM_RESERVE_MB) / RAM_STEP_MB) * RAM_STEP_MB, MIN_RAM_MB);
}

// Position of value between MIN_RAM_MB and max, in per cent, for slider fills.
export function ramFillPercent(value: unknown, max: unknown): number {
  const m = clampRamMb(max);
  const v = clampRamMb(value, m);
  if (m <= MIN_RAM_MB) return 100;
  const percent = ((v - MIN_RAM_MB) / (m - MIN_RAM_MB)) * 100;
  return Math.min(100, Math.max(0, percent));
}
