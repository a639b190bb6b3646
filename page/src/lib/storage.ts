// Page storage: the local storage of the page's origin, shared by the three
// windows and kept across restarts. Every access is wrapped: storage that is
// missing or refuses counts as nothing stored, and a failed write is dropped.
// Every key the page uses is named here.

export const LOCALE_KEY = "locale";
export const SHOW_DOWNLOAD_LOG_KEY = "show_download_log";
export const LAST_PACK_ID_KEY = "last_pack_id";
export const LAUNCHER_FILE_NOTICE_KEY_PREFIX = "launcher_file_notice_";
export const OVERLAY_KEY_PREFIX = "vorn-overlay-";

export const NOTICE_DISMISSED = "dismissed";

export type StoredLocale = "uk" | "ru";
export type OverlayPanelId = "friends" | "cases";
export type OverlayGeometryKind = "size" | "pos";
export interface PanelSize {
  w: number;
  h: number;
}
export interface PanelPosition {
  x: number;
  y: number;
}

export function launcherFileNoticeKey(version: string): string {
  return LAUNCHER_FILE_NOTICE_KEY_PREFIX + version;
}

export function overlayStorageKey(panel: OverlayPanelId, kind: OverlayGeometryKind): string {
  return `${OVERLAY_KEY_PREFIX}${panel}-${kind}`;
}

export function readStorage(key: string): string | null {
  try {
    const value = globalThis.localStorage.getItem(key);
    return typeof value === "string" ? value : null;
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    globalThis.localStorage.setItem(key, value);
  } catch {
    // Storage refused or unavailable: the value lives only in the page's state.
  }
}

export function readStoredLocale(): StoredLocale | null {
  const value = readStorage(LOCALE_KEY);
  return value === "uk" || value === "ru" ? value : null;
}

export function writeStoredLocale(locale: StoredLocale): void {
  writeStorage(LOCALE_KEY, locale);
}

export function readShowDownloadLog(): boolean {
  return readStorage(SHOW_DOWNLOAD_LOG_KEY) === "true";
}

export function writeShowDownloadLog(show: boolean): void {
  writeStorage(SHOW_DOWNLOAD_LOG_KEY, String(show));
}

export function readLastPackId(): string | null {
  return readStorage(LAST_PACK_ID_KEY);
}

export function writeLastPackId(packId: string): void {
  writeStorage(LAST_PACK_ID_KEY, packId);
}

export function isLauncherFileNoticeDismissed(version: string): boolean {
  return readStorage(launcherFileNoticeKey(version)) === NOTICE_DISMISSED;
}

export function dismissLauncherFileNotice(version: string): void {
  writeStorage(launcherFileNoticeKey(version), NOTICE_DISMISSED);
}

// A stored pair of numbers, read member by member. Nothing usable stored
// (missing, empty, not JSON, or JSON null) answers null; any other parsed
// value answers each member that is a finite number and leaves the others
// undefined, so the caller can put its default in their place.
export type NumberPair<A extends string, B extends string> = Record<A | B, number | undefined>;

function readNumberPair<A extends string, B extends string>(key: string, a: A, b: B): NumberPair<A, B> | null {
  const text = readStorage(key);
  if (text === null || text === "") return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (parsed === null) return null;
  const member = (name: string): number | undefined => {
    if (typeof parsed !== "object" || Array.isArray(parsed)) return undefined;
    const value = Object.prototype.hasOwnProperty.call(parsed, name) ? (parsed as Record<string, unknown>)[name] : undefined;
    return typeof value === "number" && Number.isFinite(value) ? value : undefined;
  };
  return { [a]: member(a), [b]: member(b) } as NumberPair<A, B>;
}

export function readOverlayPanelSize(panel: OverlayPanelId): NumberPair<"w", "h"> | null {
  return readNumberPair(overlayStorageKey(panel, "size"), "w", "h");
}

export function writeOverlayPanelSize(panel: OverlayPanelId, size: PanelSize): void {
  writeStorage(overlayStorageKey(panel, "size"), JSON.stringify({ w: size.w, h: size.h }));
}

export function readOverlayPanelPosition(panel: OverlayPanelId): NumberPair<"x", "y"> | null {
  return readNumberPair(overlayStorageKey(panel, "pos"), "x", "y");
}

export function writeOverlayPanelPosition(panel: OverlayPanelId, position: PanelPosition): void {
  writeStorage(overlayStorageKey(panel, "pos"), JSON.stringify({ x: position.x, y: position.y }));
}
