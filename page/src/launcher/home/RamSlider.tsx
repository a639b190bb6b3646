import { MIN_RAM_MB, RAM_STEP_MB, ramFillPercent } from "../../lib/ram";

export interface RamSliderProps {
  value: number;
  max: number;
  label: string;
  onChange(value: number): void;
}

// Track filled up to the value, thumb in the primary colour.
const RANGE =
  "h-1.5 w-full cursor-pointer appearance-none rounded-full outline-none " +
  "[&::-webkit-slider-thumb]:h-3.5 [&::-webkit-slider-thumb]:w-3.5 [&::-webkit-slider-thumb]:appearance-none " +
  "[&::-webkit-slider-thumb]:rounded-full [&::-webkit-slider-thumb]:border-2 [&::-webkit-slider-thumb]:border-background " +
  "[&::-webkit-slider-thumb]:bg-primary [&::-webkit-slider-thumb]:shadow-[0_0_10px_rgba(34,211,238,0.55)] " +
  "focus-visible:ring-2 focus-visible:ring-ring/40";

export function RamSlider({ value, max, label, onChange }: RamSliderProps) {
  const fill = ramFillPercent(value, max);
  return (
    <div>
      <input
        type="range"
        aria-label={label}
        min={MIN_RAM_MB}
        max={max}
        step={RAM_STEP_MB}
        value={value}
        onChange={(event) => onChange(Number(event.target.value))}
        className={RANGE}
        style={{
          background: `linear-gradient(90deg, hsl(var(--primary)) 0%, hsl(var(--secondary)) ${fill}%, rgba(255,255,255,0.08) ${fill}%)`,
        }}
      />
      <div className="mt-1 flex justify-between font-mono text-[10px] text-muted-foreground">
        <span>{MIN_RAM_MB} MB</span>
        <span>{max} MB</span>
      </div>
    </div>
  );
}
