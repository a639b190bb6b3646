import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { Poller } from "../../src/lib/usePolling";

// A call that stays waiting until the test settles it, as a trickling
// service keeps one waiting for minutes.
function heldCalls() {
  const calls: { settle(ok: boolean): void; current: () => boolean }[] = [];
  const call = (current: () => boolean) =>
    new Promise<void>((resolve, reject) => {
      calls.push({ settle: (ok) => (ok ? resolve() : reject(new Error("refused"))), current });
    });
  return { calls, call };
}

// Lets the settled call's promise chain run.
const settled = () => vi.advanceTimersByTimeAsync(0);

describe("Poller", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("calls at once and every interval while the calls answer", async () => {
    const { calls, call } = heldCalls();
    const poller = new Poller(call);
    poller.start(30_000);
    expect(calls).toHaveLength(1);
    calls[0].settle(true);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(calls).toHaveLength(2);
    calls[1].settle(false); // a failed call ends the wait as well
    await vi.advanceTimersByTimeAsync(30_000);
    expect(calls).toHaveLength(3);
    poller.stop();
    calls[2].settle(true);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(calls).toHaveLength(3);
  });

  it("never starts a call while the previous one still waits, however long it waits", async () => {
    const { calls, call } = heldCalls();
    const poller = new Poller(call);
    poller.start(30_000);
    // Far past many intervals: the one call still waits, no other starts.
    await vi.advanceTimersByTimeAsync(30 * 60_000);
    expect(calls).toHaveLength(1);
    // It ends: the call that fell due meanwhile is made at once, and only one.
    calls[0].settle(true);
    await settled();
    expect(calls).toHaveLength(2);
    calls[1].settle(true);
    await settled();
    expect(calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(calls).toHaveLength(3);
    poller.stop();
  });

  it("keeps one call in flight across a stop and a new start", async () => {
    const { calls, call } = heldCalls();
    const poller = new Poller(call);
    poller.start(30_000);
    poller.stop();
    poller.start(30_000); // shown again while the first call still waits
    await vi.advanceTimersByTimeAsync(90_000);
    expect(calls).toHaveLength(1);
    expect(calls[0].current()).toBe(false); // its run has ended: a late answer can be dropped

    calls[0].settle(true);
    await settled();
    expect(calls).toHaveLength(2); // the new run's call at once, now that the old one ended
    expect(calls[1].current()).toBe(true);
    poller.stop();
    expect(calls[1].current()).toBe(false);
  });

  it("makes no due call after a stop", async () => {
    const { calls, call } = heldCalls();
    const poller = new Poller(call);
    poller.start(30_000);
    await vi.advanceTimersByTimeAsync(30_000); // falls due while the first waits
    poller.stop();
    calls[0].settle(true);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(calls).toHaveLength(1);
  });

  it("treats a call that throws or returns nothing as ended", async () => {
    let count = 0;
    const poller = new Poller(() => {
      count += 1;
      if (count === 1) throw new Error("broken");
    });
    poller.start(1_000);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(count).toBe(4);
    poller.stop();
  });
});
