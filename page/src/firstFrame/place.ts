// The entry document's one inline script, run while the document is still
// being read, before its first paint: it puts the launcher's first frame, in
// the stored language and of the first screen (../launcher/firstScreen), into
// the root, so that the first paint shows the title bar and that screen
// without waiting for the page's code. The
// overlay windows get no frame and a transparent background from the start.
import { DEFAULT_LOCALE } from "../i18n/tables";
import { OVERLAY_INDICATOR_WINDOW_LABEL, OVERLAY_WINDOW_LABEL, windowLabel } from "../lib/bridge";
import { readStoredLocale } from "../lib/storage";
import { firstScreenOf, startKnowledge } from "../launcher/firstScreen";
import { firstFrameTemplateId } from "./ids";

const label = windowLabel();
if (label === OVERLAY_WINDOW_LABEL || label === OVERLAY_INDICATOR_WINDOW_LABEL) {
  document.documentElement.style.background = "transparent";
  document.body.style.background = "transparent";
} else {
  const frame = document.getElementById(
    firstFrameTemplateId(readStoredLocale() ?? DEFAULT_LOCALE, firstScreenOf(startKnowledge())),
  );
  const root = document.getElementById("root");
  if (frame instanceof HTMLTemplateElement && root && !root.firstChild) root.append(frame.content.cloneNode(true));
}
