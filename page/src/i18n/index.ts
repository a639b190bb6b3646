export { I18nProvider, useI18n, type I18nValue } from "./I18nProvider";
export { DEFAULT_LOCALE, TEXT_TABLES, type Locale, type TextKey, type TextTable } from "./tables";
export { failureText, formatErrorWith, installFolderRefusal, translate, type InstallFolderRefusal } from "./translate";
export { COUNTED_KEYS, PLURAL_FORMS, translateCount, type CountedKey } from "./plurals";
