import { usePulse, type PulseLook } from "./pulses";

// A span that pulses on the overlay's clock (see ./pulses).
export function Pulse({ look, className, style }: { look: PulseLook; className: string; style?: React.CSSProperties }) {
  const ref = usePulse<HTMLSpanElement>(look);
  return <span ref={ref} className={className} style={style} aria-hidden="true" data-pulse="" />;
}
