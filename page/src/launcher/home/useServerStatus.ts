import { useEffect, useState } from "react";

import { pingServer } from "../../lib/commands";
import type { PackSummary, PingResult } from "../../lib/types";
import { pingTargets, serverKey } from "./launchRules";

export const PING_INTERVAL_MS = 30_000;

// Server status by pack id, refreshed only while the page is shown: a pass at
// once, then every 30 seconds. A new list or leaving the page drops the timer;
// answers already asked for are still stored. A failed ping is ignored.
export function useServerStatus(packs: readonly PackSummary[], active: boolean): Record<string, PingResult> {
  const [status, setStatus] = useState<Record<string, PingResult>>({});

  useEffect(() => {
    if (!active || packs.length === 0) return undefined;
    const pass = () => {
      for (const target of pingTargets(packs)) {
        pingServer(target.address, target.port).then(
          (result) =>
            setStatus((previous) => {
              const next = { ...previous };
              for (const pack of packs) if (serverKey(pack) === target.key) next[pack.id] = result;
              return next;
            }),
          () => undefined,
        );
      }
    };
    pass();
    const timer = setInterval(pass, PING_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [active, packs]);

  return status;
}
