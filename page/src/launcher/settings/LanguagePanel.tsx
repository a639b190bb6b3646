import clsx from "clsx";

import { useI18n, type Locale } from "../../i18n";
import { SettingsPanel } from "./SettingsParts";

export const SETTINGS_LANGUAGES: readonly { id: Locale; label: string; short: string }[] = [
  { id: "uk", label: "Українська", short: "UK" },
  { id: "ru", label: "Русский", short: "RU" },
];

// The interface language, changed at once.
export function LanguagePanel() {
  const { t, locale, setLocale } = useI18n();
  return (
    <SettingsPanel icon="language" title={t("settings.language")} caption="04">
      <div className="grid grid-cols-2 gap-2">
        {SETTINGS_LANGUAGES.map((language) => {
          const on = language.id === locale;
          return (
            <button
              key={language.id}
              type="button"
              aria-pressed={on}
              onClick={() => setLocale(language.id)}
              className={clsx("signal-button flex flex-col items-start rounded-md px-3 py-2", on && "border-primary/60 bg-primary/10")}
            >
              <span className={clsx("font-mono text-[10px]", on ? "text-primary" : "text-muted-foreground")}>{language.short}</span>
              <span className="text-sm text-foreground">{language.label}</span>
            </button>
          );
        })}
      </div>
    </SettingsPanel>
  );
}
