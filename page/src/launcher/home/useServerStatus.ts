import { useEffect, useRef, useState } from "react";

import { pingServer } from "../../lib/commands";
import type { PackSummary, PingResult } from "../../lib/types";
import { Poller } from "../../lib/usePolling";
import { pingTargets, serverKey } from "./launchRules";

export const PING_INTERVAL_MS = 30_000;

function samePing(a: PingResult | undefined, b: PingResult): boolean {
  return a !== undefined && a.online === b.online && a.players_online === b.players_online && a.players_max === b.players_max && a.motd === b.motd;
}

// Server status by pack id, refreshed only while the page is shown: a pass at
// once, then every 30 seconds, each server with one ping in flight at a time
// (a ping still waiting holds back that server's next one). A new list or
// leaving the page drops the timers; answers already asked for are still
// stored. A failed ping is ignored.
export function useServerStatus(packs: readonly PackSummary[], active: boolean): Record<string, PingResult> {
  const [status, setStatus] = useState<Record<string, PingResult>>({});
  // One poller per server, kept across lists so a ping in flight still counts.
  const pollers = useRef(new Map<string, Poller>());

  useEffect(() => {
    if (!active || packs.length === 0) return undefined;
    const started: Poller[] = [];
    for (const target of pingTargets(packs)) {
      const ping = () =>
        pingServer(target.address, target.port).then(
          (result) =>
            setStatus((previous) => {
              const changed = packs.filter((pack) => serverKey(pack) === target.key && !samePing(previous[pack.id], result));
              // The same answer again leaves the page as it is: nothing is
              // drawn for a ping that changed nothing.
              if (changed.length === 0) return previous;
              const next = { ...previous };
              for (const pack of changed) next[pack.id] = result;
              return next;
            }),
          () => undefined,
        );
      let poller = pollers.current.get(target.key);
      if (poller) poller.setCall(ping);
      else {
        poller = new Poller(ping);
        pollers.current.set(target.key, poller);
      }
      poller.start(PING_INTERVAL_MS);
      started.push(poller);
    }
    return () => {
      for (const poller of started) poller.stop();
    };
  }, [active, packs]);

  return status;
}
