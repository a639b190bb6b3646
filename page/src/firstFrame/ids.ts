import type { Locale } from "../i18n";

// The entry document holds the launcher's first frame once per language, each
// in a template of this id.
export const firstFrameTemplateId = (locale: Locale) => `first-frame-${locale}`;
