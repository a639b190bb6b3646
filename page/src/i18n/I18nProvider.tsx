import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";

import { readStoredLocale, writeStoredLocale } from "../lib/storage";
import { DEFAULT_LOCALE, TEXT_TABLES, type Locale, type TextKey } from "./tables";
import { translateCount, type CountedKey } from "./plurals";
import { formatErrorWith, translate } from "./translate";

export interface I18nValue {
  locale: Locale;
  setLocale(locale: Locale): void;
  t(key: TextKey, ...args: unknown[]): string;
  // A counted text: the count fills "{0}" and picks the language's form.
  tCount(key: CountedKey, count: number, ...args: unknown[]): string;
  formatError(error: unknown, fallbackKey: TextKey): string;
}

const I18nContext = createContext<I18nValue | null>(null);

function initialLocale(): Locale {
  return readStoredLocale() ?? DEFAULT_LOCALE;
}

export function I18nProvider({ children }: { children: ReactNode }) {
  const [locale, setCurrentLocale] = useState<Locale>(initialLocale);

  // The language changes for this window first; a failed write only means it
  // is not remembered for the next start.
  const setLocale = useCallback((next: Locale) => {
    setCurrentLocale(next);
    writeStoredLocale(next);
  }, []);

  const value = useMemo<I18nValue>(() => {
    const table = TEXT_TABLES[locale];
    return {
      locale,
      setLocale,
      t: (key, ...args) => translate(table, key, args),
      tCount: (key, count, ...args) => translateCount(locale, table, key, count, args),
      formatError: (error, fallbackKey) => formatErrorWith(table, error, fallbackKey),
    };
  }, [locale, setLocale]);

  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (value === null) throw new Error("useI18n must be used within I18nProvider");
  return value;
}
