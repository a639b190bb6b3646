// Counted words. Both languages have three forms for whole numbers (one, few,
// many) and a fourth for fractions ("other"); the table's text is the form
// for many, the other forms are kept here, with the same placeholders.
import type { Locale, TextKey, TextTable } from "./tables";
import { fillPlaceholders } from "./translate";

type OtherForms = Readonly<Record<"one" | "few" | "other", string>>;

export const COUNTED_KEYS = ["game_log.lines", "overlay.cases_price"] as const satisfies readonly TextKey[];
export type CountedKey = (typeof COUNTED_KEYS)[number];

export const PLURAL_FORMS: Readonly<Record<Locale, Readonly<Record<CountedKey, OtherForms>>>> = {
  uk: {
    "game_log.lines": { one: "рядок", few: "рядки", other: "рядка" },
    "overlay.cases_price": { one: "{0} гіра", few: "{0} гіри", other: "{0} гіри" },
  },
  ru: {
    "game_log.lines": { one: "строка", few: "строки", other: "строки" },
    "overlay.cases_price": { one: "{0} гира", few: "{0} гиры", other: "{0} гиры" },
  },
};

const RULES: Partial<Record<Locale, Intl.PluralRules>> = {};

function pluralRules(locale: Locale): Intl.PluralRules {
  return (RULES[locale] ??= new Intl.PluralRules(locale));
}

// The text of key in the form the language asks for with count, the count in
// place of "{0}" and the other arguments after it.
export function translateCount(
  locale: Locale,
  table: TextTable,
  key: CountedKey,
  count: number,
  args: readonly unknown[] = [],
): string {
  const category = pluralRules(locale).select(count);
  const forms = PLURAL_FORMS[locale][key];
  const template = category === "one" || category === "few" || category === "other" ? forms[category] : table[key];
  return fillPlaceholders(template, [count, ...args]);
}
