import { useCallback, useEffect, useRef, useState } from "react";

import { errorText } from "../lib/bridge";
import { authGetStoredUser } from "../lib/commands";
import type { User } from "../lib/types";
import { saysSignedOut } from "./sessionRules";
import { sessionRetryDelay } from "./sessionRetry";

// Where the stored-session check stands: the boot splash stays while it is
// "pending", and says why while it is "unreachable" (asked again on its own);
// "settled" once it has said that nobody is signed in (or nobody was stored
// at start), and from the first sign-out on.
export type SessionCheck = "pending" | "unreachable" | "settled";

export interface StoredSession {
  check: SessionCheck;
  // The failure of the last check while it is "unreachable".
  failure: string | null;
  // The number (from 1) of the attempt under way or waited for while it is
  // "unreachable".
  attempt: number;
  // Asks the check; an answer signs in, nobody signed in settles it, any
  // other failure is asked again later, sooner or later answering.
  start(): void;
  // Nobody is signed in any longer (a sign-out).
  settle(): void;
}

// The stored player: an answer signs in; nobody signed in shows the sign-in
// form; any other failure (no network, the credential store locked) never
// signs out: the splash says why and the check is asked again.
export function useStoredSession(storedUser: boolean | undefined, onSignedIn: (player: User) => void): StoredSession {
  const [check, setCheck] = useState<SessionCheck>(() => (storedUser === false ? "settled" : "pending"));
  const [failure, setFailure] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(1);
  const retry = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Once unmounted, an answer still to come is dropped: it neither signs in
  // nor starts another wait.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(retry.current);
    };
  }, []);

  const ask = useCallback(
    (index: number) => {
      authGetStoredUser().then(
        (player) => {
          if (mounted.current) onSignedIn(player);
        },
        (rejection: unknown) => {
          if (!mounted.current) return;
          const text = errorText(rejection);
          if (saysSignedOut(text)) {
            setCheck("settled");
            return;
          }
          setFailure(text);
          setAttempt(index + 2);
          setCheck((current) => (current === "settled" ? current : "unreachable"));
          retry.current = setTimeout(() => ask(index + 1), sessionRetryDelay(index));
        },
      );
    },
    [onSignedIn],
  );

  const start = useCallback(() => ask(0), [ask]);
  const settle = useCallback(() => setCheck("settled"), []);
  return { check, failure, attempt, start, settle };
}
