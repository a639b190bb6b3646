import type { GameLogLine } from "../../lib/types";

// The console holds at most GAME_LOG_LIMIT lines (2001, the backend's own
// number): the newest GAME_LOG_KEEP are kept before a new one is appended.
export const GAME_LOG_LIMIT: number = __VORN_GAME_LOG_LIMIT__;
export const GAME_LOG_KEEP = GAME_LOG_LIMIT - 1;
// Closer than this to the end of the list, the view follows new lines.
export const FOLLOW_THRESHOLD_PX = 40;
export const COPIED_MS = 2000;

export function isStderr(line: GameLogLine): boolean {
  return line.stream === "stderr";
}

export function gameLogText(lines: readonly GameLogLine[]): string {
  return lines.map((line) => `[${line.stream}] ${line.line}`).join("\n");
}

// Every row is one text line of this height: the console draws only the rows
// in view (and a few around them), so a full console of long lines costs a
// frame no more than a screenful does. A browser lays out wrapped text slowly
// (seconds for 2001 long lines), so rows do not wrap; long ones scroll sideways.
export const GAME_LOG_ROW_PX = 18;
export const GAME_LOG_OVERSCAN_ROWS = 20;

// The rows to draw, [first, end), for a list scrolled to `scrollTop` and
// `viewHeight` high.
export function rowsInView(count: number, scrollTop: number, viewHeight: number): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / GAME_LOG_ROW_PX) - GAME_LOG_OVERSCAN_ROWS);
  const end = Math.min(count, Math.ceil((scrollTop + viewHeight) / GAME_LOG_ROW_PX) + GAME_LOG_OVERSCAN_ROWS);
  return [Math.min(first, end), end];
}

export function followsEnd(scrollHeight: number, scrollTop: number, clientHeight: number): boolean {
  return scrollHeight - scrollTop - clientHeight < FOLLOW_THRESHOLD_PX;
}

// The lines after `incoming` was appended line by line to `lines`: the newest
// GAME_LOG_LIMIT of both.
export function appendLines<T>(lines: readonly T[], incoming: readonly T[]): T[] {
  if (incoming.length >= GAME_LOG_LIMIT) return incoming.slice(incoming.length - GAME_LOG_LIMIT);
  const start = Math.max(0, lines.length + incoming.length - GAME_LOG_LIMIT);
  return [...lines.slice(start), ...incoming];
}

// Lines heard since the console last drew, handed over at most once a frame:
// a game that writes thousands of lines a frame costs one drawing, not one
// each. Only the newest GAME_LOG_LIMIT of them are ever held, so a window that
// draws no frames (hidden) holds no more. While held (the console is closed)
// the lines wait without asking for frames: a game that talks costs the
// launcher no drawing at all until the console opens.
export class GameLogInbox<T> {
  private lines: T[] = [];
  private frame: number | undefined;
  private held = false;

  constructor(
    private readonly deliver: (lines: T[]) => void,
    private readonly requestFrame: (callback: () => void) => number = (callback) => requestAnimationFrame(callback),
    private readonly cancelFrame: (handle: number) => void = (handle) => cancelAnimationFrame(handle),
  ) {}

  add(line: T): void {
    this.lines.push(line);
    // Trimmed now and then, not at every line.
    if (this.lines.length >= 2 * GAME_LOG_LIMIT) this.lines.splice(0, this.lines.length - GAME_LOG_LIMIT);
    this.askForFrame();
  }

  // Held, the lines wait; let go, what waits is handed over at the next frame.
  hold(held: boolean): void {
    this.held = held;
    if (held) {
      if (this.frame !== undefined) this.cancelFrame(this.frame);
      this.frame = undefined;
    } else if (this.lines.length > 0) {
      this.askForFrame();
    }
  }

  private askForFrame(): void {
    if (this.held || this.frame !== undefined) return;
    this.frame = this.requestFrame(() => {
      this.frame = undefined;
      const lines = this.take();
      if (lines.length > 0) this.deliver(lines);
    });
  }

  // What has come and not been handed over (the newest GAME_LOG_LIMIT).
  take(): T[] {
    const lines = this.lines.length > GAME_LOG_LIMIT ? this.lines.slice(-GAME_LOG_LIMIT) : this.lines;
    this.lines = [];
    return lines;
  }

  close(): void {
    if (this.frame !== undefined) this.cancelFrame(this.frame);
    this.frame = undefined;
    this.lines = [];
  }
}
