import { Pulse } from "./Pulse";
import { CORNER_PULSE, EDGE_PULSE } from "./pulses";

// Thin pulsing lines along the window's edges and corner brackets; nothing in
// it takes pointer input.
const EDGES = [
  { className: "overlay-edge left-[10%] top-0 h-px w-[80%]", look: { ...EDGE_PULSE, delay: 0 } },
  { className: "overlay-edge bottom-0 left-[10%] h-px w-[80%]", look: { ...EDGE_PULSE, delay: 1.4 } },
  { className: "overlay-edge left-0 top-[10%] h-[80%] w-px", look: { ...EDGE_PULSE, delay: 0.7 } },
  { className: "overlay-edge right-0 top-[10%] h-[80%] w-px", look: { ...EDGE_PULSE, delay: 2.1 } },
];

const CORNERS = [
  { className: "left-0 top-0 border-l-2 border-t-2", look: { ...CORNER_PULSE, delay: 0 } },
  { className: "right-0 top-0 border-r-2 border-t-2", look: { ...CORNER_PULSE, delay: 0.4 } },
  { className: "bottom-0 left-0 border-b-2 border-l-2", look: { ...CORNER_PULSE, delay: 0.8 } },
  { className: "bottom-0 right-0 border-b-2 border-r-2", look: { ...CORNER_PULSE, delay: 1.2 } },
];

export function OverlayFrame() {
  return (
    <div data-testid="overlay-frame" className="pointer-events-none absolute inset-0" aria-hidden="true">
      {EDGES.map((edge) => (
        <Pulse key={edge.className} look={edge.look} className={`absolute ${edge.className}`} />
      ))}
      {CORNERS.map((corner) => (
        <Pulse key={corner.className} look={corner.look} className={`overlay-corner absolute h-8 w-8 border-primary/80 ${corner.className}`} />
      ))}
    </div>
  );
}
