import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { usePackList } from "../../src/launcher/usePackList";
import type { PackSummary } from "../../src/lib/types";
import { FakeShell } from "../support/fake-shell";
import { renderHook, run } from "../support/render-hook";

const LIST = "list_packs";
const pack = (id: string) => ({ id, name: `Pack ${id}` }) as PackSummary;

let shell: FakeShell;
beforeEach(() => {
  shell = new FakeShell();
  shell.install();
});
afterEach(() => shell.remove());

const asked = async () => {
  const hook = await renderHook(() => usePackList(), undefined);
  await run(hook.current.request);
  return hook;
};

const shown = (list: { packs: PackSummary[]; answered: boolean; error: string | null }) => ({
  ids: list.packs.map((item) => item.id),
  answered: list.answered,
  error: list.error,
});

describe("usePackList", () => {
  it("asks nothing by itself and shows the list once it answers", async () => {
    const hook = await renderHook(() => usePackList(), undefined);
    expect(shell.asked(LIST)).toBe(0);
    await run(hook.current.request);
    expect(shown(hook.current)).toEqual({ ids: [], answered: false, error: null });
    await shell.answer(LIST, [pack("a"), pack("b")]);
    expect(shown(hook.current)).toEqual({ ids: ["a", "b"], answered: true, error: null });
  });

  it("shows a failure, and a reload asks again from the start", async () => {
    const hook = await asked();
    await shell.refuse(LIST, "Network error: timed out");
    expect(shown(hook.current)).toEqual({ ids: [], answered: true, error: "Network error: timed out" });
    await run(hook.current.reload);
    expect(shell.asked(LIST)).toBe(2);
    expect(shown(hook.current)).toEqual({ ids: [], answered: false, error: null });
    await shell.answer(LIST, [pack("a")]);
    expect(shown(hook.current)).toEqual({ ids: ["a"], answered: true, error: null });
  });

  it("a reload that fails again shows the new failure", async () => {
    const hook = await asked();
    await shell.refuse(LIST, "first");
    await run(hook.current.reload);
    await shell.refuse(LIST, "second");
    expect(shown(hook.current)).toEqual({ ids: [], answered: true, error: "second" });
  });

  it.each([
    ["answer", (shell: FakeShell) => shell.answer(LIST, [pack("old")])],
    ["failure", (shell: FakeShell) => shell.refuse(LIST, "old failure")],
  ])("drops the %s of a list asked before a sign-out, and takes the next one", async (_what, respond) => {
    const hook = await asked();
    await run(hook.current.dropAnswers);
    await respond(shell);
    expect(shown(hook.current)).toEqual({ ids: [], answered: false, error: null });
    await run(hook.current.request);
    await shell.answer(LIST, [pack("new")]);
    expect(shown(hook.current)).toEqual({ ids: ["new"], answered: true, error: null });
  });

  it("clear empties the shown list and drops an answer still to come", async () => {
    const hook = await asked();
    await shell.answer(LIST, [pack("a")]);
    await run(hook.current.request);
    await run(hook.current.clear);
    expect(shown(hook.current)).toEqual({ ids: [], answered: false, error: null });
    await shell.answer(LIST, [pack("late")]);
    expect(shown(hook.current)).toEqual({ ids: [], answered: false, error: null });
  });

  it("keeps its actions the same across renders", async () => {
    const hook = await renderHook(() => usePackList(), undefined);
    const first = hook.current;
    await run(first.request);
    await shell.answer(LIST, [pack("a")]);
    for (const action of ["request", "reload", "dropAnswers", "clear"] as const) expect(hook.current[action]).toBe(first[action]);
  });
});
