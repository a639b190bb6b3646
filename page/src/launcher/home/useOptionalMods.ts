import { useCallback, useRef, useState } from "react";

import type { TextKey } from "../../i18n";
import { getAdminOptionalMods, loadOptionalMods, saveOptionalMods } from "../../lib/commands";
import type { PackFile } from "../../lib/types";
import { storedChoiceFor, toggledChoice } from "./launchRules";

export interface OptionalMods {
  files: Readonly<Record<string, PackFile[]>>;
  loading: Readonly<Record<string, boolean>>;
  choice: Readonly<Record<string, string[]>>;
  // Asks for a pack's optional mods and its stored choice unless they are
  // loaded or being loaded.
  ensureLoaded(packId: string): void;
  toggle(packId: string, fileId: string, checked: boolean): void;
  // What a launch sends, from the choice held at the press.
  idsForLaunch(packId: string): () => Promise<string[]>;
}

type FormatError = (error: unknown, fallbackKey: TextKey) => string;

// The administrator's optional mods per pack. A player who is not an
// administrator never asks for them and launches without any.
export function useOptionalMods(isAdmin: boolean, appendLog: (message: string) => void, formatError: FormatError): OptionalMods {
  const [files, setFiles] = useState<Record<string, PackFile[]>>({});
  const [loading, setLoading] = useState<Record<string, boolean>>({});
  const [choice, setChoiceState] = useState<Record<string, string[]>>({});
  // Mirrors for reads between renders: a second opening before the first
  // answer, a toggle right after another, answers arriving late.
  const choiceRef = useRef(choice);
  const loadingRef = useRef(new Set<string>());
  const loadedRef = useRef(new Set<string>());
  const appendLogRef = useRef(appendLog);
  appendLogRef.current = appendLog;
  const formatErrorRef = useRef(formatError);
  formatErrorRef.current = formatError;

  const setChoice = (next: Record<string, string[]>) => {
    choiceRef.current = next;
    setChoiceState(next);
  };

  const ensureLoaded = useCallback((packId: string) => {
    if (loadedRef.current.has(packId) || loadingRef.current.has(packId)) return;
    loadingRef.current.add(packId);
    setLoading((previous) => ({ ...previous, [packId]: true }));
    const done = () => {
      loadingRef.current.delete(packId);
      setLoading((previous) => ({ ...previous, [packId]: false }));
    };
    Promise.all([getAdminOptionalMods(packId), loadOptionalMods(packId)]).then(
      ([offered, stored]) => {
        loadedRef.current.add(packId);
        setFiles((previous) => ({ ...previous, [packId]: offered }));
        if (!Object.prototype.hasOwnProperty.call(choiceRef.current, packId)) {
          setChoice({ ...choiceRef.current, [packId]: storedChoiceFor(stored, offered) });
        }
        done();
      },
      (error: unknown) => {
        appendLogRef.current(formatErrorRef.current(error, "home.optional_mods_error"));
        done();
      },
    );
  }, []);

  const toggle = useCallback((packId: string, fileId: string, checked: boolean) => {
    const next = toggledChoice(choiceRef.current[packId] ?? [], fileId, checked);
    setChoice({ ...choiceRef.current, [packId]: next });
    saveOptionalMods(packId, next).catch((error: unknown) => {
      appendLogRef.current(formatErrorRef.current(error, "home.optional_mods_save_error"));
    });
  }, []);

  const idsForLaunch = (packId: string): (() => Promise<string[]>) => {
    if (!isAdmin) return () => Promise.resolve([]);
    const held = Object.prototype.hasOwnProperty.call(choiceRef.current, packId) ? [...choiceRef.current[packId]] : null;
    if (held) return () => Promise.resolve(held);
    return () => loadOptionalMods(packId).catch(() => []);
  };

  return { files, loading, choice, ensureLoaded, toggle, idsForLaunch };
}
