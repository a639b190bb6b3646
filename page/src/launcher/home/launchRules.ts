// Pure rules of the play page: phases, the speed sample, log lines, server
// keys and the optional-mod choice.
import type { PackFile, PackSummary, PingResult } from "../../lib/types";

export type LaunchPhase =
  | "idle"
  | "checking_java"
  | "downloading_java"
  | "downloading_pack"
  | "launching"
  | "running"
  | "done"
  | "error";

export function isBusy(phase: LaunchPhase): boolean {
  return phase === "checking_java" || phase === "downloading_java" || phase === "downloading_pack" || phase === "launching";
}

// The speed is shown only while something is downloaded.
export function showsSpeed(phase: LaunchPhase): boolean {
  return phase === "downloading_java" || phase === "downloading_pack";
}

export function isLocked(pack: PackSummary): boolean {
  return pack.is_dev === true && pack.can_download === false;
}

// Keeps the newest `keep` items and appends one, so the list holds at most
// keep + 1 items.
export function appendCapped<T>(list: readonly T[], item: T, keep: number): T[] {
  const start = Math.max(0, list.length - keep);
  return [...list.slice(start), item];
}

export const LAUNCH_LOG_KEEP = 200;

// appendCapped's list at a constant cost per append: the oldest items are
// passed over rather than copied away, and the array is made when asked for.
export class CappedList<T> {
  private items: T[] = [];
  private start = 0;

  constructor(private readonly keep: number) {}

  append(item: T): void {
    const size = this.items.length - this.start;
    if (size > this.keep) this.start += size - this.keep;
    this.items.push(item);
    // The passed-over items go once they outnumber the kept ones.
    if (this.start > this.keep + 1) {
      this.items = this.items.slice(this.start);
      this.start = 0;
    }
  }

  reset(items: readonly T[]): void {
    this.items = [...items];
    this.start = 0;
  }

  toArray(): T[] {
    return this.items.slice(this.start);
  }
}

export interface SpeedSample {
  bytes: number;
  at: number;
}

// The speed is the average since the last sample, recomputed only once more
// than half a second has passed; a byte count below the sample's (the pack
// stage after a Java download) gives 0.
export function nextSpeed(
  speed: number,
  sample: SpeedSample,
  downloadedBytes: number,
  now: number,
): { speed: number; sample: SpeedSample } {
  const elapsed = (now - sample.at) / 1000;
  if (!(elapsed > 0.5)) return { speed, sample };
  return {
    speed: Math.max(0, downloadedBytes - sample.bytes) / elapsed,
    sample: { bytes: downloadedBytes, at: now },
  };
}

// One launch-log line per file status.
export function downloadFileLine(path: string, status: string): string {
  switch (status) {
    case "downloading":
      return `↓ ${path}`;
    case "retrying":
      return `↻ ${path}`;
    case "retrying_stalled":
      return `↻ ${path} (stalled)`;
    case "retrying_slow":
      return `↻ ${path} (slow)`;
    case "done":
      return `✔ ${path}`;
    default:
      return `✗ ${path}`;
  }
}

export function serverKey(pack: Pick<PackSummary, "server_address" | "server_port">): string {
  return `${pack.server_address}:${pack.server_port}`;
}

export interface PingTarget {
  key: string;
  address: string;
  port: number;
}

// One ping per distinct server: the first pack of each key names it.
export function pingTargets(packs: readonly PackSummary[]): PingTarget[] {
  const seen = new Set<string>();
  const targets: PingTarget[] = [];
  for (const pack of packs) {
    const key = serverKey(pack);
    if (seen.has(key)) continue;
    seen.add(key);
    targets.push({ key, address: pack.server_address, port: pack.server_port });
  }
  return targets;
}

export function serverLoadPercent(status: PingResult | undefined): number {
  if (!status || !(status.players_max > 0)) return 0;
  return (status.players_online / status.players_max) * 100;
}

// The file name of a "/"-separated path, or the whole path when it ends in "/".
export function fileNameOf(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return name === "" ? path : name;
}

// The stored choice, limited to the files the pack offers, in stored order.
export function storedChoiceFor(storedIds: readonly string[], files: readonly PackFile[]): string[] {
  const offered = new Set(files.map((file) => file.id));
  return storedIds.filter((id) => offered.has(id));
}

export function toggledChoice(choice: readonly string[], fileId: string, checked: boolean): string[] {
  if (checked) return choice.includes(fileId) ? [...choice] : [...choice, fileId];
  return choice.filter((id) => id !== fileId);
}
