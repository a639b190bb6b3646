import { useEffect, useRef } from "react";

import type { LaunchLogEntry } from "./launchController";

// The strip of timestamped launch messages; it follows the newest entry.
export function LaunchLog({ entries }: { entries: readonly LaunchLogEntry[] }) {
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = list.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [entries]);
  return (
    <div
      ref={list}
      data-testid="launch-log"
      className="steel-slot h-[90px] overflow-y-auto px-3 py-2 font-mono text-[11px] leading-[1.55]"
    >
      {entries.map((entry) => (
        <div key={entry.id} className="break-all whitespace-pre-wrap">
          <span className="text-muted-foreground/60">[{entry.time}] </span>
          <span className="text-foreground/85">{entry.message}</span>
        </div>
      ))}
    </div>
  );
}
