import { motion } from "framer-motion";
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";

import type { OverlayPanelId, PanelPosition, PanelSize } from "../lib/storage";
import {
  clampIntoWindow,
  currentWindowSize,
  loadWidgetPos,
  loadWidgetSize,
  resizedSize,
  saveWidgetPos,
  saveWidgetSize,
  type PanelGeometrySpec,
  type ResizeEdge,
} from "./geometry";
import { Pulse } from "./Pulse";
import { DOT_PULSE } from "./pulses";

export interface OverlayWidgetProps {
  id: OverlayPanelId;
  title: string;
  kicker: string;
  meta: string;
  defaultPos: PanelPosition;
  defaultSize: PanelSize;
  minSize: PanelSize;
  children: ReactNode;
  onClose(): void;
}

const PANEL_EASE = [0.34, 1.1, 0.64, 1] as const;

interface DragStart {
  pointerX: number;
  pointerY: number;
  pos: PanelPosition;
}

// The stored (or default) geometry fitted into the window as it is now.
function fittedGeometry(spec: PanelGeometrySpec): { size: PanelSize; pos: PanelPosition } {
  const win = currentWindowSize();
  const size = loadWidgetSize(spec, win);
  return { size, pos: loadWidgetPos(spec, size, win) };
}

// A panel over the game: dragged by its title bar, resized by its right and
// bottom edges and its corner, its geometry read from storage when it mounts
// and stored when a drag or resize ends.
export function OverlayWidget({ id, title, kicker, meta, defaultPos, defaultSize, minSize, children, onClose }: OverlayWidgetProps) {
  const [geometry, setGeometry] = useState(() => fittedGeometry({ id, defaultPos, defaultSize, minSize }));
  const drag = useRef<DragStart | null>(null);
  const { size, pos } = geometry;

  // The window takes the game's size, and a panel may mount before the page
  // has seen the new size: what is stored (or the default) is fitted again
  // into each new size, and nothing is stored for it.
  useEffect(() => {
    const onResize = () => setGeometry(fittedGeometry({ id, defaultPos, defaultSize, minSize }));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [id, defaultPos, defaultSize, minSize]);

  const onTitlePointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    if ((event.target as Element).closest("button")) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture(event.pointerId);
    drag.current = { pointerX: event.clientX, pointerY: event.clientY, pos };
  };

  const onTitlePointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const start = drag.current;
    if (!start) return;
    const next = { x: start.pos.x + event.clientX - start.pointerX, y: start.pos.y + event.clientY - start.pointerY };
    setGeometry((current) => ({ ...current, pos: next }));
  };

  const endDrag = (event: ReactPointerEvent<HTMLDivElement>) => {
    const start = drag.current;
    if (!start) return;
    drag.current = null;
    const moved = { x: start.pos.x + event.clientX - start.pointerX, y: start.pos.y + event.clientY - start.pointerY };
    const landed = clampIntoWindow(moved, size, currentWindowSize());
    setGeometry((current) => ({ ...current, pos: landed }));
    saveWidgetPos(id, landed);
  };

  // A resize follows the pointer over the whole document until release.
  const startResize = (edge: ResizeEdge) => (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    const recorded = size;
    const originX = event.clientX;
    const originY = event.clientY;
    const sizeAt = (e: PointerEvent) =>
      resizedSize(edge, recorded, { dx: e.clientX - originX, dy: e.clientY - originY }, minSize, currentWindowSize());
    const onMove = (e: PointerEvent) => {
      const next = sizeAt(e);
      setGeometry((current) => ({ ...current, size: next }));
    };
    const onUp = (e: PointerEvent) => {
      document.removeEventListener("pointermove", onMove);
      document.removeEventListener("pointerup", onUp);
      document.removeEventListener("pointercancel", onUp);
      const next = sizeAt(e);
      setGeometry((current) => ({ ...current, size: next }));
      saveWidgetSize(id, next);
    };
    document.addEventListener("pointermove", onMove);
    document.addEventListener("pointerup", onUp);
    document.addEventListener("pointercancel", onUp);
  };

  return (
    <motion.section
      data-testid={`overlay-panel-${id}`}
      aria-label={title}
      className="overlay-panel pointer-events-auto absolute flex flex-col overflow-hidden rounded-[18px]"
      style={{ left: pos.x, top: pos.y, width: size.w, height: size.h }}
      initial={{ opacity: 0, scale: 0.94 }}
      animate={{ opacity: 1, scale: 1 }}
      exit={{ opacity: 0, scale: 0.94 }}
      transition={{ duration: 0.18, ease: PANEL_EASE }}
    >
      <div
        data-testid={`overlay-panel-${id}-title`}
        className="flex shrink-0 cursor-grab touch-none select-none items-start gap-3 border-b border-white/8 px-4 pb-3 pt-3.5 active:cursor-grabbing"
        onPointerDown={onTitlePointerDown}
        onPointerMove={onTitlePointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
      >
        <div className="mt-1 grid shrink-0 grid-cols-2 gap-[3px]" aria-hidden="true">
          {Array.from({ length: 6 }, (_, index) => (
            <span key={index} className="h-[3px] w-[3px] rounded-full bg-white/30" />
          ))}
        </div>
        <div className="min-w-0 flex-1">
          <div className="ui-kicker truncate text-[10px] text-primary/80">{kicker}</div>
          <div className="mt-0.5 flex items-center gap-2">
            <h2 className="truncate text-[15px] font-semibold text-white">{title}</h2>
            <Pulse look={DOT_PULSE} className="h-1.5 w-1.5 shrink-0 rounded-full bg-secondary" />
          </div>
          <div data-testid={`overlay-panel-${id}-meta`} className="mt-0.5 truncate text-[11px] text-muted-foreground">
            {meta}
          </div>
        </div>
        <button
          type="button"
          aria-label="x"
          data-testid={`overlay-panel-${id}-close`}
          className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg border border-white/10 bg-white/5 text-sm text-white/70 transition hover:border-primary/50 hover:text-white"
          onClick={onClose}
        >
          x
        </button>
      </div>
      <div className="flex min-h-0 flex-1 flex-col">{children}</div>
      <div
        data-testid={`overlay-panel-${id}-resize-right`}
        className="absolute right-0 w-[6px] cursor-ew-resize touch-none"
        style={{ top: 32, bottom: 8 }}
        onPointerDown={startResize("right")}
      />
      <div
        data-testid={`overlay-panel-${id}-resize-bottom`}
        className="absolute bottom-0 h-[6px] cursor-ns-resize touch-none"
        style={{ left: 32, right: 8 }}
        onPointerDown={startResize("bottom")}
      />
      <div
        data-testid={`overlay-panel-${id}-resize-corner`}
        className="absolute bottom-0 right-0 h-4 w-4 cursor-nwse-resize touch-none"
        onPointerDown={startResize("corner")}
      >
        <span className="absolute bottom-1 right-1 h-2 w-2 border-b-2 border-r-2 border-primary/50" aria-hidden="true" />
      </div>
    </motion.section>
  );
}
