import type { GameLogLine } from "../../lib/types";

// The newest 2000 lines are kept before a new one is appended.
export const GAME_LOG_KEEP = 2000;
// Closer than this to the end of the list, the view follows new lines.
export const FOLLOW_THRESHOLD_PX = 40;
export const COPIED_MS = 2000;

export function isStderr(line: GameLogLine): boolean {
  return line.stream === "stderr";
}

export function gameLogText(lines: readonly GameLogLine[]): string {
  return lines.map((line) => `[${line.stream}] ${line.line}`).join("\n");
}

export function followsEnd(scrollHeight: number, scrollTop: number, clientHeight: number): boolean {
  return scrollHeight - scrollTop - clientHeight < FOLLOW_THRESHOLD_PX;
}
