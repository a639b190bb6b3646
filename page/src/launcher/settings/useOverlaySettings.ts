import { useEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";

import { useI18n } from "../../i18n";
import { getOverlayHotkey, getOverlayIndicatorEnabled, setOverlayHotkey, setOverlayIndicatorEnabled } from "../../lib/commands";
import { DEFAULT_OVERLAY_HOTKEY, HOTKEY_SAVED_MS, recordHotkeyKey } from "./settingsRules";

export interface OverlaySettings {
  hotkey: string;
  recording: boolean;
  // A recorded hotkey not yet applied.
  pendingHotkey: string | null;
  hotkeySaved: boolean;
  hotkeyError: string | null;
  indicator: boolean;
  recordButton: RefObject<HTMLButtonElement | null>;
  toggleRecording(): void;
  onRecorderKey(event: KeyboardEvent<HTMLButtonElement>): void;
  applyHotkey(): Promise<void>;
  setIndicatorEnabled(value: boolean): void;
}

// The overlay's hotkey and indicator: read once, the hotkey recorded from a
// key press and applied, the indicator switched at once (back again when the
// switch fails).
export function useOverlaySettings(): OverlaySettings {
  const { t } = useI18n();
  const [hotkey, setHotkey] = useState(DEFAULT_OVERLAY_HOTKEY);
  const [recording, setRecording] = useState(false);
  const [pendingHotkey, setPendingHotkey] = useState<string | null>(null);
  const [hotkeySaved, setHotkeySaved] = useState(false);
  const [hotkeyError, setHotkeyError] = useState<string | null>(null);
  const [indicator, setIndicator] = useState(true);

  // Each answer is taken when it comes; a failure keeps the start value.
  useEffect(() => {
    let live = true;
    getOverlayHotkey().then((value) => live && typeof value === "string" && setHotkey(value), () => undefined);
    getOverlayIndicatorEnabled().then((value) => live && setIndicator(value === true), () => undefined);
    return () => {
      live = false;
    };
  }, []);

  const recordButton = useRef<HTMLButtonElement>(null);

  function toggleRecording() {
    if (recording) {
      setRecording(false);
    } else {
      setRecording(true);
      recordButton.current?.focus();
    }
    setPendingHotkey(null);
    setHotkeyError(null);
  }

  function onRecorderKey(event: KeyboardEvent<HTMLButtonElement>) {
    if (!recording) return;
    event.preventDefault();
    event.stopPropagation();
    const step = recordHotkeyKey(event);
    if (step.kind === "cancel") {
      setRecording(false);
      setPendingHotkey(null);
      setHotkeyError(null);
    } else if (step.kind === "refused") {
      setHotkeyError(t("settings.hotkey_error"));
    } else if (step.kind === "hotkey") {
      setPendingHotkey(step.hotkey);
      setHotkeyError(null);
      setRecording(false);
    }
  }

  async function applyHotkey() {
    if (pendingHotkey === null) return;
    const next = pendingHotkey;
    setHotkeyError(null);
    try {
      await setOverlayHotkey(next);
    } catch {
      setHotkeyError(t("settings.hotkey_error"));
      return;
    }
    setHotkey(next);
    setPendingHotkey(null);
    setHotkeySaved(true);
    setTimeout(() => setHotkeySaved(false), HOTKEY_SAVED_MS);
  }

  function setIndicatorEnabled(value: boolean) {
    setIndicator(value);
    setOverlayIndicatorEnabled(value).catch(() => setIndicator(!value));
  }

  return {
    hotkey,
    recording,
    pendingHotkey,
    hotkeySaved,
    hotkeyError,
    indicator,
    recordButton,
    toggleRecording,
    onRecorderKey,
    applyHotkey,
    setIndicatorEnabled,
  };
}
