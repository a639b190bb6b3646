import clsx from "clsx";

import { ActionButton } from "../../components/ActionButton";
import { useI18n } from "../../i18n";
import { SettingsPanel, ToggleSwitch } from "./SettingsParts";
import { formatHotkey } from "./settingsRules";
import type { OverlaySettings } from "./useOverlaySettings";

// The overlay's hotkey, recorded and applied, and its indicator switch.
export function OverlayPanel({ overlay }: { overlay: OverlaySettings }) {
  const { t } = useI18n();
  const { hotkey, recording, pendingHotkey, hotkeySaved, hotkeyError, indicator, recordButton } = overlay;
  return (
    <SettingsPanel icon="overlay" title={t("settings.overlay_module")} caption="03">
      <div className="flex items-stretch gap-2">
        <div className="steel-slot min-w-0 flex-1 px-3 py-2">
          <div className="panel-caption">{pendingHotkey !== null ? t("settings.pending_hotkey") : t("settings.overlay_hotkey_current")}</div>
          <div data-testid="settings-hotkey" className="mt-1 truncate font-mono text-sm font-bold text-foreground">
            {recording ? t("settings.hotkey_recording") : formatHotkey(pendingHotkey ?? hotkey)}
          </div>
        </div>
        {/* The button shares one grid cell with both of its labels, laid out
            unseen, so it keeps the width of the longer one and nothing moves
            when recording starts; the pulse is a layer of its own under the
            label. (A button that narrowed while its whole self pulsed left
            the old label painted in the webview's compositor.) */}
        <div className="grid shrink-0">
          {[t("settings.record_hotkey"), t("settings.hotkey_cancel")].map((label, index) => (
            <span
              key={index}
              aria-hidden="true"
              className="invisible col-start-1 row-start-1 min-w-[98px] border px-3 text-xs font-medium whitespace-nowrap"
            >
              {label}
            </span>
          ))}
          <button
            ref={recordButton}
            type="button"
            onClick={overlay.toggleRecording}
            onKeyDown={overlay.onRecorderKey}
            data-testid="hotkey-record"
            className={clsx(
              "signal-button relative col-start-1 row-start-1 min-w-[98px] rounded-md px-3 text-xs font-medium whitespace-nowrap",
              recording ? "border-primary/60 text-primary" : "text-foreground",
            )}
          >
            {recording && <span aria-hidden="true" className="pointer-events-none absolute inset-0 animate-pulse rounded-md bg-primary/10" />}
            <span className="relative">{recording ? t("settings.hotkey_cancel") : t("settings.record_hotkey")}</span>
          </button>
        </div>
      </div>
      <div className="flex items-center justify-between gap-2">
        <span role={hotkeyError !== null ? "alert" : undefined} className="min-w-0 text-xs text-red-400">
          {hotkeyError}
        </span>
        <ActionButton variant="secondary" className="shrink-0 px-4 py-2" disabled={pendingHotkey === null} onClick={overlay.applyHotkey}>
          {hotkeySaved ? t("settings.hotkey_saved") : t("settings.apply_hotkey")}
        </ActionButton>
      </div>
      <div className="steel-slot px-3 py-2.5">
        <ToggleSwitch
          title={t("settings.overlay_indicator")}
          onLabel={t("settings.overlay_indicator_on")}
          offLabel={t("settings.overlay_indicator_off")}
          ariaLabel={t("settings.toggle_overlay_indicator")}
          checked={indicator}
          onChange={overlay.setIndicatorEnabled}
        />
      </div>
    </SettingsPanel>
  );
}
