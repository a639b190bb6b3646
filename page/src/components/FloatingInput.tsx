import clsx from "clsx";
import { useState, type InputHTMLAttributes } from "react";

export type FloatingInputProps = InputHTMLAttributes<HTMLInputElement> & {
  id: string;
  label?: string;
  error?: string | null;
  // Drawn in the error style without a message (an empty required field).
  invalid?: boolean;
};

// An input whose label rests inside it while it is empty and unfocused and
// floats up while it is focused or holds a value. The placeholder stays
// invisible: the label takes its place.
export function FloatingInput({ label, error, invalid = false, className, id, value, onFocus, onBlur, disabled, ...rest }: FloatingInputProps) {
  const [focused, setFocused] = useState(false);
  const filled = value !== undefined && value !== null && String(value) !== "";
  const floating = focused || filled;
  return (
    <div className={clsx("relative", className)}>
      <div className="relative">
        {label && (
          <label
            htmlFor={id}
            className={clsx(
              "pointer-events-none absolute left-4 transition-all duration-200",
              floating ? "top-2 text-[9px] font-medium text-primary" : "top-4 text-[10px] text-muted-foreground",
            )}
          >
            {label}
          </label>
        )}
        <input
          {...rest}
          id={id}
          value={value}
          disabled={disabled}
          aria-invalid={error || invalid ? true : undefined}
          onFocus={(event) => {
            setFocused(true);
            onFocus?.(event);
          }}
          onBlur={(event) => {
            setFocused(false);
            onBlur?.(event);
          }}
          className={clsx(
            "diagonal-cut w-full border bg-white/[0.035] px-4 text-sm text-foreground outline-none transition-all duration-200",
            "placeholder:text-transparent disabled:opacity-50",
            label ? "pt-6 pb-3" : "py-3.5",
            error || invalid
              ? "border-red-500/50 focus:ring-2 focus:ring-inset focus:ring-red-500/30"
              : "border-white/10 focus:border-primary/40 focus:ring-2 focus:ring-inset focus:ring-primary/18",
          )}
        />
      </div>
      {error && <p className="mt-1 text-xs text-red-400">{error}</p>}
    </div>
  );
}
