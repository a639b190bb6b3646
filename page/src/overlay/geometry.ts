// Geometry of the overlay's movable, resizable panels, in CSS pixels of the
// overlay window with the origin at its top-left corner.
import type { TextKey } from "../i18n";
import {
  readOverlayPanelPosition,
  readOverlayPanelSize,
  writeOverlayPanelPosition,
  writeOverlayPanelSize,
  type OverlayPanelId,
  type PanelPosition,
  type PanelSize,
} from "../lib/storage";

export interface PanelGeometrySpec {
  id: OverlayPanelId;
  defaultPos: PanelPosition;
  defaultSize: PanelSize;
  minSize: PanelSize;
}

export interface PanelSpec extends PanelGeometrySpec {
  title: TextKey;
  kicker: TextKey;
}

export const PANELS: Record<OverlayPanelId, PanelSpec> = {
  friends: {
    id: "friends",
    title: "overlay.friends",
    kicker: "overlay.link",
    defaultPos: { x: 28, y: 48 },
    defaultSize: { w: 410, h: 500 },
    minSize: { w: 300, h: 300 },
  },
  cases: {
    id: "cases",
    title: "overlay.cases_title",
    kicker: "overlay.cases_kicker",
    defaultPos: { x: 430, y: 38 },
    defaultSize: { w: 830, h: 610 },
    minSize: { w: 620, h: 460 },
  },
};

export interface WindowSize {
  width: number;
  height: number;
}

export function currentWindowSize(): WindowSize {
  return { width: window.innerWidth, height: window.innerHeight };
}

// The value when it is a finite number, else the fallback, kept within
// [low, high]; the lower bound wins when the range is empty.
export function clampOrDefault(value: unknown, low: number, high: number, fallback: number): number {
  const v = typeof value === "number" && Number.isFinite(value) ? value : fallback;
  return Math.max(low, Math.min(v, Math.max(low, high)));
}

// Room kept free along the bottom edge for the dock: its 20 px gap to the
// edge, its own 66 px and 10 px above it.
export const DOCK_CLEARANCE_PX = 96;

// Where a panel may lie when it mounts: the whole width of the window and
// its height above the dock. A window too short for that still leaves a
// panel the dock's height of room, so its title bar shows.
export function panelArea(win: WindowSize): WindowSize {
  return {
    width: win.width,
    height: Math.max(win.height - DOCK_CLEARANCE_PX, Math.min(win.height, DOCK_CLEARANCE_PX)),
  };
}

// One dimension of a mounting panel: the value (or the fallback) kept between
// the minimum and the room, and never larger than the room, also when the
// room is smaller than the minimum.
function fitInto(value: unknown, min: number, room: number, fallback: number): number {
  return clampOrDefault(value, Math.min(min, room), room, fallback);
}

// The stored size, or the default one for what is not stored, fitted into
// the panel area: the default is clamped exactly as a stored size is, so a
// small game window never gets a panel larger than itself.
export function loadWidgetSize(spec: PanelGeometrySpec, win: WindowSize): PanelSize {
  const stored = readOverlayPanelSize(spec.id);
  const area = panelArea(win);
  return {
    w: fitInto(stored?.w, spec.minSize.w, area.width, spec.defaultSize.w),
    h: fitInto(stored?.h, spec.minSize.h, area.height, spec.defaultSize.h),
  };
}

// The stored (or default) position, clamped so that a panel of the given size
// lies inside the panel area: its title bar and close button in the window,
// its bottom above the dock.
export function loadWidgetPos(spec: PanelGeometrySpec, size: PanelSize, win: WindowSize): PanelPosition {
  const stored = readOverlayPanelPosition(spec.id);
  const area = panelArea(win);
  return {
    x: clampOrDefault(stored?.x, 0, area.width - size.w, spec.defaultPos.x),
    y: clampOrDefault(stored?.y, 0, area.height - size.h, spec.defaultPos.y),
  };
}

// Where a dragged panel lands when the drag ends.
export function clampIntoWindow(pos: PanelPosition, size: PanelSize, win: WindowSize): PanelPosition {
  return {
    x: Math.max(0, Math.min(pos.x, win.width - size.w)),
    y: Math.max(0, Math.min(pos.y, win.height - size.h)),
  };
}

export type ResizeEdge = "right" | "bottom" | "corner";

// The size during a resize: the recorded size plus the pointer's travel,
// limited by the minimum and the window's size (not the room beside the panel).
export function resizedSize(
  edge: ResizeEdge,
  recorded: PanelSize,
  travel: { dx: number; dy: number },
  minSize: PanelSize,
  win: WindowSize,
): PanelSize {
  return {
    w: edge === "bottom" ? recorded.w : clampOrDefault(recorded.w + travel.dx, minSize.w, win.width, recorded.w),
    h: edge === "right" ? recorded.h : clampOrDefault(recorded.h + travel.dy, minSize.h, win.height, recorded.h),
  };
}

export function saveWidgetSize(id: OverlayPanelId, size: PanelSize): void {
  writeOverlayPanelSize(id, size);
}

export function saveWidgetPos(id: OverlayPanelId, pos: PanelPosition): void {
  writeOverlayPanelPosition(id, pos);
}
