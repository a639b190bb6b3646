import { useEffect, useRef } from "react";

const LOGO = "/logo.png";

// Paints the logo into the canvas at the canvas's own size in device pixels,
// centred and whole (as object-fit: contain).
export function paintLogo(canvas: HTMLCanvasElement, logo: CanvasImageSource & { width: number; height: number }) {
  const box = canvas.getBoundingClientRect();
  const scale = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(box.width * scale));
  const height = Math.max(1, Math.round(box.height * scale));
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context || logo.width < 1 || logo.height < 1) return;
  const fit = Math.min(width / logo.width, height / logo.height);
  const w = logo.width * fit;
  const h = logo.height * fit;
  context.clearRect(0, 0, width, height);
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = "high";
  context.drawImage(logo, (width - w) / 2, (height - h) / 2, w, h);
}

// The root of the "overlay-indicator" window: the logo as a small badge. The
// window passes every pointer event through to the game.
//
// The logo is painted once into a canvas rather than shown by an <img>: in the
// web process the badge shares with the launcher window, WebKit repaints an
// <img> logo once a second for as long as the game runs, and where repaints
// accumulate the shell then redraws the whole badge twice more. The canvas
// keeps its pixels; it is painted again only when the badge's size changes.
export function OverlayIndicator() {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return undefined;
    const logo = new Image();
    let loaded = false;
    const paint = () => {
      if (loaded) paintLogo(canvas, logo);
    };
    logo.onload = () => {
      loaded = true;
      paint();
    };
    logo.src = LOGO;
    const sizes = typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(paint);
    sizes?.observe(canvas);
    return () => {
      sizes?.disconnect();
      logo.onload = null;
    };
  }, []);
  return (
    <div data-testid="overlay-indicator" className="pointer-events-none fixed inset-0 select-none p-[5px]">
      <div className="flex h-full w-full items-center justify-center">
        <canvas
          ref={canvasRef}
          aria-hidden="true"
          className="overlay-indicator-logo pointer-events-none h-[88%] w-[88%] select-none rounded-[28%]"
        />
      </div>
    </div>
  );
}
