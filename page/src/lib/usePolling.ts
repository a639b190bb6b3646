import { useEffect, useRef } from "react";

// Calls poll at once and then every intervalMs while running is true. Turning
// running off stops the timer; an answer already under way is the caller's
// to take. The latest poll function is used without restarting the timer.
export function usePolling(running: boolean, intervalMs: number, poll: () => void): void {
  const latest = useRef(poll);
  latest.current = poll;

  useEffect(() => {
    if (!running) return undefined;
    latest.current();
    const timer = setInterval(() => latest.current(), intervalMs);
    return () => clearInterval(timer);
  }, [running, intervalMs]);
}
