import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { useStoredSession } from "../../src/launcher/useStoredSession";
import type { User } from "../../src/lib/types";
import { FakeShell } from "../support/fake-shell";
import { advance, renderHook, run } from "../support/render-hook";

const CHECK = "auth_get_stored_user";
const OUTAGE = "Network error: Could not connect to server";
const PLAYER = { id: "7", username: "Ann" } as User;

let shell: FakeShell;
let signedIn: ReturnType<typeof vi.fn<(player: User) => void>>;

beforeEach(() => {
  shell = FakeShell.startWithFakeTimers();
  signedIn = vi.fn<(player: User) => void>();
});
afterEach(() => shell.stopWithRealTimers());

const started = async (storedUser?: boolean) => {
  const hook = await renderHook((stored: boolean | undefined) => useStoredSession(stored, signedIn), storedUser);
  await run(hook.current.start);
  return hook;
};

describe("useStoredSession", () => {
  it.each([
    [undefined, "pending"],
    [true, "pending"],
    [false, "settled"],
  ] as const)("with a stored player said to be %j it starts %s and asks nothing by itself", async (storedUser, check) => {
    const hook = await renderHook((stored: boolean | undefined) => useStoredSession(stored, signedIn), storedUser);
    expect(hook.current.check).toBe(check);
    expect(shell.asked(CHECK)).toBe(0);
  });

  it("signs the stored player in at once", async () => {
    const hook = await started();
    expect(hook.current.check).toBe("pending");
    await shell.answer(CHECK, PLAYER);
    expect(signedIn).toHaveBeenCalledExactlyOnceWith(PLAYER);
    await advance(60_000);
    expect(shell.asked(CHECK)).toBe(1);
  });

  it("through an outage asks again, waiting longer each time up to ten seconds, and signs in once it answers", async () => {
    const hook = await started();
    const waits = [1000, 2000, 4000, 8000, 10_000, 10_000];
    for (const [index, wait] of waits.entries()) {
      await shell.refuse(CHECK, `${OUTAGE} (${index})`);
      expect(hook.current).toMatchObject({ check: "unreachable", failure: `${OUTAGE} (${index})`, attempt: index + 2 });
      await advance(wait - 1);
      expect(shell.asked(CHECK)).toBe(index + 1);
      await advance(1);
      expect(shell.asked(CHECK)).toBe(index + 2);
    }
    expect(signedIn).not.toHaveBeenCalled();
    await shell.answer(CHECK, PLAYER);
    expect(signedIn).toHaveBeenCalledExactlyOnceWith(PLAYER);
    await advance(60_000);
    expect(shell.asked(CHECK)).toBe(waits.length + 1);
  });

  it.each([
    ["at once", 0],
    ["after an outage", 2],
  ])("settles when the check says nobody is signed in (%s) and asks no more", async (_when, outages) => {
    const hook = await started();
    for (let index = 0; index < outages; index++) {
      await shell.refuse(CHECK, OUTAGE);
      await advance(60_000);
    }
    await shell.refuse(CHECK, "Not logged in");
    expect(hook.current.check).toBe("settled");
    await advance(60_000);
    expect(shell.asked(CHECK)).toBe(outages + 1);
    expect(signedIn).not.toHaveBeenCalled();
  });

  it.each(["Session expired", "Invalid stored user: missing field `id`", "Stored launcher tokens are empty"])(
    "takes %j as nobody signed in",
    async (refusal) => {
      const hook = await started();
      await shell.refuse(CHECK, refusal);
      expect(hook.current.check).toBe("settled");
    },
  );

  it.each(["The secret service is not reachable", "Token refresh failed: the service did not answer", ""])(
    "keeps the player through %j and asks again",
    async (failure) => {
      const hook = await started();
      await shell.refuse(CHECK, failure);
      expect(hook.current.check).toBe("unreachable");
      await advance(1000);
      expect(shell.asked(CHECK)).toBe(2);
    },
  );

  it("settles on a sign-out", async () => {
    const hook = await started();
    await shell.answer(CHECK, PLAYER);
    await run(hook.current.settle);
    expect(hook.current.check).toBe("settled");
  });

  it("unmounted while it waits to ask again, it asks no more", async () => {
    const hook = await started();
    await shell.refuse(CHECK, OUTAGE);
    await hook.unmount();
    await advance(60_000);
    expect(shell.asked(CHECK)).toBe(1);
  });

  it.each([
    ["fails", (shell: FakeShell) => shell.refuse(CHECK, OUTAGE)],
    ["answers", (shell: FakeShell) => shell.answer(CHECK, PLAYER)],
  ])("unmounted while its check is under way, an answer that then %s changes nothing", async (_what, respond) => {
    const hook = await started();
    await hook.unmount();
    await respond(shell);
    await advance(60_000);
    expect(shell.asked(CHECK)).toBe(1);
    expect(signedIn).not.toHaveBeenCalled();
  });
});
