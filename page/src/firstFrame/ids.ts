import type { Locale } from "../i18n";
import type { FirstScreen } from "../launcher/firstScreen";

// The entry document holds the launcher's first frame once per language and
// first screen, each in a template of this id.
export const firstFrameTemplateId = (locale: Locale, screen: FirstScreen) => `first-frame-${screen}-${locale}`;
