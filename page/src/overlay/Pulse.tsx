import { usePulse, type PulseLook } from "./pulses";

// A span that pulses on the overlay's clock (see ./pulses).
export function Pulse({ look, className }: { look: PulseLook; className: string }) {
  const ref = usePulse<HTMLSpanElement>(look);
  return <span ref={ref} className={className} aria-hidden="true" data-pulse="" />;
}
