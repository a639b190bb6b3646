import clsx from "clsx";
import { motion, type HTMLMotionProps } from "framer-motion";
import type { ReactNode } from "react";

export type ActionButtonVariant = "primary" | "secondary" | "ghost" | "danger";

export type ActionButtonProps = Omit<HTMLMotionProps<"button">, "children"> & {
  variant?: ActionButtonVariant;
  loading?: boolean;
  children?: ReactNode;
};

// Each variant sets its own font weight (bold for primary, medium otherwise),
// so no two weight classes compete on one button.
const BASE =
  "diagonal-cut inline-flex items-center justify-center gap-2 px-5 py-2.5 text-sm " +
  "transition-all duration-200 outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-ring/40 " +
  "disabled:cursor-not-allowed disabled:opacity-50";

const VARIANTS: Record<ActionButtonVariant, string> = {
  primary:
    "gradient-primary font-bold text-primary-foreground shadow-[0_12px_30px_rgba(18,184,198,0.18)] " +
    "enabled:hover:shadow-[0_16px_36px_rgba(247,171,43,0.16)]",
  secondary:
    "border border-white/10 bg-white/[0.035] font-medium text-foreground " +
    "enabled:hover:border-primary/35 enabled:hover:bg-white/6",
  ghost: "font-medium text-muted-foreground enabled:hover:bg-white/5 enabled:hover:text-foreground",
  danger: "bg-red-500/80 font-medium text-white enabled:hover:bg-red-400/85",
};

const PRESS = { duration: 0.15 };

export function ActionButton({
  variant = "primary",
  loading = false,
  disabled,
  className,
  children,
  ...rest
}: ActionButtonProps) {
  const inactive = Boolean(disabled) || loading;
  return (
    <motion.button
      {...rest}
      disabled={inactive}
      aria-busy={loading || undefined}
      whileHover={inactive ? undefined : { scale: 1.02 }}
      whileTap={inactive ? undefined : { scale: 0.97 }}
      transition={PRESS}
      className={clsx(BASE, VARIANTS[variant], className)}
    >
      {loading && (
        <span
          aria-hidden="true"
          className="inline-block h-3.5 w-3.5 shrink-0 animate-spin rounded-full border-2 border-current border-t-transparent"
        />
      )}
      {children}
    </motion.button>
  );
}
