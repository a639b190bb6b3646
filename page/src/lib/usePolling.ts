import { useEffect, useRef } from "react";

// A poll's call. `current` tells whether the run that started the call still
// goes on (a caller that must drop late answers asks it). A promise marks the
// call as waiting until it settles; anything else ends the call at once.
export type PollCall = (current: () => boolean) => Promise<unknown> | void;

// One poll of the page: a call at once and then one every interval while it
// runs, and never two calls in flight. A call that falls due while the
// previous one still waits (a slow or trickling service) is made once that
// one has ended (once, however many fell due), so calls never pile up behind
// a service that answers slowly. The waiting call outlives a stop: a run
// started again meanwhile waits for it the same way.
export class Poller {
  private call: PollCall;
  private inFlight = false;
  private due = false;
  private running = false;
  private run = 0;
  private timer: ReturnType<typeof setInterval> | undefined;

  constructor(call: PollCall) {
    this.call = call;
  }

  // The call used from the next start on; one in flight keeps its own.
  setCall(call: PollCall): void {
    this.call = call;
  }

  start(intervalMs: number): void {
    this.stop();
    this.running = true;
    this.run += 1;
    this.tick();
    this.timer = setInterval(() => this.tick(), intervalMs);
  }

  // Stops the timer and forgets a call that fell due; a call in flight goes
  // on and its answer is the caller's to take.
  stop(): void {
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
    this.running = false;
    this.due = false;
  }

  private tick(): void {
    if (this.inFlight) {
      this.due = true;
      return;
    }
    this.inFlight = true;
    const run = this.run;
    const current = () => this.running && this.run === run;
    let pending: Promise<unknown> | void;
    try {
      pending = this.call(current);
    } catch {
      pending = undefined;
    }
    const ended = () => {
      this.inFlight = false;
      if (this.due && this.running) {
        this.due = false;
        this.tick();
      }
    };
    Promise.resolve(pending).then(ended, ended);
  }
}

// Polls with `poll` while running is true: at once and then every
// intervalMs, one call in flight at a time (see Poller). Turning running off
// stops the timer; an answer already under way is the caller's to take. The
// latest poll function is used without restarting the timer.
export function usePolling(running: boolean, intervalMs: number, poll: PollCall): void {
  const latest = useRef(poll);
  latest.current = poll;
  const poller = useRef<Poller | null>(null);
  if (poller.current === null) poller.current = new Poller((current) => latest.current(current));

  useEffect(() => {
    if (!running) return undefined;
    const own = poller.current;
    own?.start(intervalMs);
    return () => own?.stop();
  }, [running, intervalMs]);
}
