// The settings view's building blocks: numbered panels, value tiles, the
// pill switch and the panels' line icons.
import clsx from "clsx";
import { motion } from "framer-motion";
import type { ReactNode } from "react";

export type SettingsIconName = "memory" | "folder" | "overlay" | "language" | "diagnostics" | "account";

const ICON_PATHS: Record<SettingsIconName, ReactNode> = {
  memory: (
    <>
      <rect x="5" y="7" width="14" height="10" rx="1.5" />
      <path d="M8 7V4M12 7V4M16 7V4M8 20v-3M12 20v-3M16 20v-3M9 11h6v2H9z" />
    </>
  ),
  folder: <path d="M3.5 7.5a2 2 0 0 1 2-2h4l2 2h7a2 2 0 0 1 2 2v7a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z" />,
  overlay: (
    <>
      <rect x="3.5" y="5" width="13" height="10" rx="1.5" />
      <rect x="8" y="9" width="12.5" height="10" rx="1.5" />
    </>
  ),
  language: (
    <>
      <circle cx="12" cy="12" r="8.5" />
      <path d="M3.5 12h17M12 3.5c2.5 2.6 3.5 5.4 3.5 8.5s-1 5.9-3.5 8.5c-2.5-2.6-3.5-5.4-3.5-8.5s1-5.9 3.5-8.5z" />
    </>
  ),
  diagnostics: <path d="M3.5 12h4l2-5 4 10 2-5h5" />,
  account: (
    <>
      <circle cx="12" cy="8.5" r="3.5" />
      <path d="M5 19.5c1.2-3.3 3.8-5 7-5s5.8 1.7 7 5" />
    </>
  ),
};

export function SettingsIcon({ name }: { name: string }) {
  if (!(name in ICON_PATHS)) return null;
  return (
    <svg
      viewBox="0 0 24 24"
      width={16}
      height={16}
      fill="none"
      stroke="currentColor"
      strokeWidth={1.6}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {ICON_PATHS[name as SettingsIconName]}
    </svg>
  );
}

export interface SettingsPanelProps {
  icon: SettingsIconName;
  title: string;
  caption: string;
  children: ReactNode;
}

export function SettingsPanel({ icon, title, caption, children }: SettingsPanelProps) {
  return (
    <section className="panel-shell flex min-w-0 flex-col gap-3 p-4" aria-label={title}>
      <header className="flex items-center gap-2.5">
        <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md border border-primary/25 bg-primary/10 text-primary">
          <SettingsIcon name={icon} />
        </span>
        <span className="font-mono text-[10px] text-muted-foreground">{caption}</span>
        <h2 className="truncate text-sm font-semibold text-foreground">{title}</h2>
      </header>
      {children}
    </section>
  );
}

// " MB" follows a value that reads as a finite number.
export function SettingsTile({ label, value, active = false }: { label: string; value: string | number; active?: boolean }) {
  const text = String(value);
  const numeric = text.trim() !== "" && Number.isFinite(Number(text));
  return (
    <div className="steel-slot min-w-0 px-3 py-2">
      <div className="panel-caption truncate">{label}</div>
      <div className={clsx("mt-1 truncate font-mono text-sm font-semibold", active ? "text-primary" : "text-foreground")}>
        {numeric ? `${text} MB` : text}
      </div>
    </div>
  );
}

export interface ToggleSwitchProps {
  title: string;
  onLabel: string;
  offLabel: string;
  checked: boolean;
  onChange(checked: boolean): void;
  ariaLabel: string;
}

const KNOB_SPRING = { type: "spring", stiffness: 520, damping: 32 } as const;

export function ToggleSwitch({ title, onLabel, offLabel, checked, onChange, ariaLabel }: ToggleSwitchProps) {
  return (
    <div className="flex items-center justify-between gap-3">
      <div className="min-w-0">
        <div className="text-sm font-medium text-foreground">{title}</div>
        <div className="text-xs text-muted-foreground">{checked ? onLabel : offLabel}</div>
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-label={ariaLabel}
        onClick={() => onChange(!checked)}
        className={clsx(
          "relative h-7 w-14 shrink-0 rounded-full border transition-colors",
          checked ? "border-primary/50 bg-primary/30" : "border-white/10 bg-white/6",
        )}
      >
        <motion.span
          initial={false}
          animate={{ x: checked ? 30 : 4 }}
          transition={KNOB_SPRING}
          className={clsx("absolute top-[4px] left-0 h-[18px] w-[18px] rounded-full", checked ? "bg-primary" : "bg-muted-foreground")}
        />
      </button>
    </div>
  );
}
