import clsx from "clsx";
import { motion } from "framer-motion";

import type { Locale } from "../i18n";

export interface LanguageOption {
  id: Locale;
  title: string;
  subtitle: string;
  hint: string;
  badge: string;
}

// Shown before any language is chosen, so every text is in both languages.
export const LANGUAGE_OPTIONS: readonly LanguageOption[] = [
  {
    id: "uk",
    title: "Українська",
    subtitle: "Інтерфейс лаунчера українською",
    hint: "Мову можна змінити пізніше в налаштуваннях.",
    badge: "UK",
  },
  {
    id: "ru",
    title: "Русский",
    subtitle: "Интерфейс лаунчера на русском",
    hint: "Язык можно изменить позже в настройках.",
    badge: "RU",
  },
];

export interface LanguageSetupScreenProps {
  onSelect(locale: Locale): void;
  saving: boolean;
}

export function LanguageSetupScreen({ onSelect, saving }: LanguageSetupScreenProps) {
  return (
    <div className="rift-bg signal-grid flex h-full w-full items-center justify-center overflow-y-auto p-6">
      <motion.section
        initial={{ opacity: 0, y: 12 }}
        animate={{ opacity: 1, y: 0 }}
        transition={{ duration: 0.28, ease: "easeOut" }}
        className="panel-shell w-full max-w-[680px] p-6"
      >
        <header className="flex items-start justify-between gap-6">
          <div>
            <span className="panel-caption">VN // FIRST LAUNCH</span>
            <h1 className="mt-2 text-2xl font-bold text-foreground">Оберіть мову / Выберите язык</h1>
            <p className="mt-2 text-sm leading-relaxed text-muted-foreground">
              Це перший запуск лаунчера. Виберіть мову інтерфейсу перед входом.
              <br />
              Это первый запуск лаунчера. Выберите язык интерфейса перед входом.
            </p>
          </div>
          <img src="/logo.png" alt="" draggable={false} className="h-16 w-16 shrink-0 rounded-lg" />
        </header>

        <div className="mt-6 grid grid-cols-1 gap-3 min-[640px]:grid-cols-2">
          {LANGUAGE_OPTIONS.map((option) => (
            <button
              key={option.id}
              type="button"
              disabled={saving}
              onClick={() => onSelect(option.id)}
              className={clsx(
                "steel-slot group flex flex-col items-start px-4 py-4 text-left transition-colors duration-200",
                "enabled:hover:border-primary/45 enabled:hover:bg-primary/8 disabled:cursor-not-allowed disabled:opacity-60",
              )}
            >
              <span className="ui-kicker text-[10px] text-primary">{option.badge}</span>
              <span className="mt-1 text-xl font-bold text-foreground">{option.title}</span>
              <span className="mt-1 text-sm text-foreground/80">{option.subtitle}</span>
              <span className="mt-2 text-xs text-muted-foreground">{option.hint}</span>
            </button>
          ))}
        </div>

        <footer className="mt-6 flex items-center gap-4">
          <span className="shrink-0 text-xs text-muted-foreground" role="status">
            {saving ? "Зберігаю вибір / Сохраняю выбор..." : "Vornmarch Launcher"}
          </span>
          <div className="h-1 flex-1 overflow-hidden rounded-full bg-white/5">
            <motion.div
              className="gradient-primary h-full"
              initial={false}
              animate={{ width: saving ? "100%" : "42%" }}
              transition={{ duration: 0.7, ease: "easeInOut" }}
            />
          </div>
        </footer>
      </motion.section>
    </div>
  );
}
