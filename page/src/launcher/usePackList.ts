import { useCallback, useRef, useState } from "react";

import { errorText } from "../lib/bridge";
import { listPacks } from "../lib/commands";
import type { PackSummary } from "../lib/types";

export interface PackList {
  packs: PackSummary[];
  answered: boolean;
  error: string | null;
  // Asks for the list, keeping what is shown until the answer.
  request(): void;
  // Asks again from the start (the play page's retry).
  reload(): void;
  // Drops the answers of every list asked for so far (a sign-out), so the
  // next player never sees the previous player's packs.
  dropAnswers(): void;
  // Empties the list, dropping answers still to come.
  clear(): void;
}

export function usePackList(): PackList {
  const [packs, setPacks] = useState<PackSummary[]>([]);
  const [answered, setAnswered] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const generation = useRef(0);

  const request = useCallback(() => {
    const asked = generation.current;
    listPacks().then(
      (answer) => {
        if (asked !== generation.current) return;
        setPacks(answer);
        setError(null);
        setAnswered(true);
      },
      (failure: unknown) => {
        if (asked !== generation.current) return;
        setError(errorText(failure));
        setAnswered(true);
      },
    );
  }, []);

  const reload = useCallback(() => {
    setError(null);
    setAnswered(false);
    request();
  }, [request]);

  const dropAnswers = useCallback(() => {
    generation.current++;
  }, []);

  const clear = useCallback(() => {
    generation.current++;
    setPacks([]);
    setAnswered(false);
    setError(null);
  }, []);

  return { packs, answered, error, request, reload, dropAnswers, clear };
}
