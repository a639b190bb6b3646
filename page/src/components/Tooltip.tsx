import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";

export const TOOLTIP_DELAY_MS = 500;
const EDGE_PX = 4;
const GAP_PX = 6;

export interface TooltipProps {
  text: string;
  // Where the tip goes when there is room; it flips and is kept inside the window.
  side?: "bottom" | "right" | "top";
  children: ReactNode;
}

// A tooltip the page draws itself instead of the webview's native one, which
// stays on screen after its element is gone or the window changes size. This
// one belongs to its element: it goes away with it, on a press, when the
// pointer leaves, and when the window is resized or loses the focus.
export function Tooltip({ text, side = "bottom", children }: TooltipProps) {
  const anchor = useRef<HTMLSpanElement>(null);
  const [shown, setShown] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const hide = () => {
    clearTimeout(timer.current);
    setShown(false);
  };

  useEffect(() => {
    if (!shown) return undefined;
    window.addEventListener("resize", hide);
    window.addEventListener("blur", hide);
    window.addEventListener("scroll", hide, true);
    return () => {
      window.removeEventListener("resize", hide);
      window.removeEventListener("blur", hide);
      window.removeEventListener("scroll", hide, true);
    };
  }, [shown]);

  useEffect(() => () => clearTimeout(timer.current), []);

  return (
    <span
      ref={anchor}
      className="contents"
      onPointerEnter={() => {
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setShown(true), TOOLTIP_DELAY_MS);
      }}
      onPointerLeave={hide}
      onPointerDown={hide}
      onKeyDown={hide}
    >
      {children}
      {shown && text !== "" && anchor.current && createPortal(<TipBox text={text} side={side} anchor={anchor.current} />, document.body)}
    </span>
  );
}

function TipBox({ text, side, anchor }: { text: string; side: "bottom" | "right" | "top"; anchor: HTMLElement }) {
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    const target = (anchor.firstElementChild as HTMLElement | null) ?? anchor;
    const rect = target.getBoundingClientRect();
    const tip = box.current?.getBoundingClientRect();
    if (!tip) return;
    setPlace(tipPlace(rect, tip.width, tip.height, side, window.innerWidth, window.innerHeight));
  }, [anchor, side, text]);

  return (
    <div
      ref={box}
      role="tooltip"
      data-testid="tooltip"
      className="pointer-events-none fixed z-[100] max-w-[240px] rounded-md border border-white/10 bg-[rgba(8,11,14,0.96)] px-2 py-1 text-[11px] whitespace-nowrap text-foreground shadow-lg"
      style={{ left: place?.left ?? 0, top: place?.top ?? 0, visibility: place ? "visible" : "hidden" }}
    >
      {text}
    </div>
  );
}

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

// Beside the element on the wanted side, on the other side when that one has
// no room, and always wholly inside the window.
export function tipPlace(
  rect: Box,
  width: number,
  height: number,
  side: "bottom" | "right" | "top",
  windowWidth: number,
  windowHeight: number,
): { left: number; top: number } {
  let left: number;
  let top: number;
  if (side === "right") {
    left = rect.right + GAP_PX;
    if (left + width > windowWidth - EDGE_PX) left = rect.left - GAP_PX - width;
    top = rect.top + (rect.height - height) / 2;
  } else {
    left = rect.left + (rect.width - width) / 2;
    top = side === "bottom" ? rect.bottom + GAP_PX : rect.top - GAP_PX - height;
    if (side === "bottom" && top + height > windowHeight - EDGE_PX) top = rect.top - GAP_PX - height;
    if (side === "top" && top < EDGE_PX) top = rect.bottom + GAP_PX;
  }
  const clamp = (value: number, size: number, limit: number) => Math.max(EDGE_PX, Math.min(value, limit - size - EDGE_PX));
  return { left: clamp(left, width, windowWidth), top: clamp(top, height, windowHeight) };
}
