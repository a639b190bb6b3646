// Thin pulsing lines along the window's edges and corner brackets; nothing in
// it takes pointer input.
const EDGES = [
  { className: "overlay-edge left-[10%] top-0 h-px w-[80%]", delay: "0s" },
  { className: "overlay-edge bottom-0 left-[10%] h-px w-[80%]", delay: "1.4s" },
  { className: "overlay-edge left-0 top-[10%] h-[80%] w-px", delay: "0.7s" },
  { className: "overlay-edge right-0 top-[10%] h-[80%] w-px", delay: "2.1s" },
];

const CORNERS = [
  { className: "left-0 top-0 border-l-2 border-t-2", delay: "0s" },
  { className: "right-0 top-0 border-r-2 border-t-2", delay: "0.4s" },
  { className: "bottom-0 left-0 border-b-2 border-l-2", delay: "0.8s" },
  { className: "bottom-0 right-0 border-b-2 border-r-2", delay: "1.2s" },
];

export function OverlayFrame() {
  return (
    <div data-testid="overlay-frame" className="pointer-events-none absolute inset-0" aria-hidden="true">
      {EDGES.map((edge) => (
        <span key={edge.className} className={`absolute ${edge.className}`} style={{ animationDelay: edge.delay }} />
      ))}
      {CORNERS.map((corner) => (
        <span
          key={corner.className}
          className={`overlay-corner absolute h-8 w-8 border-primary/80 ${corner.className}`}
          style={{ animationDelay: corner.delay }}
        />
      ))}
    </div>
  );
}
