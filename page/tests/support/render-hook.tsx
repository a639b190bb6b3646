// Runs a hook in a component of its own, without a DOM, inside the page's
// text provider: the value of its latest render, new inputs, and unmounting.
import { act } from "react";
import { create, type ReactTestRenderer } from "react-test-renderer";
import { vi } from "vitest";

import { I18nProvider } from "../../src/i18n";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Taken before a test fakes the timers: once it has run, every promise
// callback queued so far (and those they queued) has run.
const realSetImmediate = globalThis.setImmediate;

// Runs an action (a click's handler, an answer of the shell) and settles
// what it started, all inside act; an action still waiting for an answer
// goes on waiting.
export function run(action: () => unknown = () => undefined): Promise<void> {
  return act(async () => {
    void action();
    await new Promise<void>((resolve) => realSetImmediate(resolve));
  });
}

export function settle(): Promise<void> {
  return run();
}

// Fake time moved on, and what the timers that fell due started settled.
export function advance(ms: number): Promise<void> {
  return run(() => vi.advanceTimersByTime(ms));
}

export interface RenderedHook<P, R> {
  readonly current: R;
  rerender(props: P): Promise<void>;
  unmount(): Promise<void>;
}

// The renderer's notice that it is deprecated comes with every tree it
// makes; it says nothing about the hook under test.
function withoutDeprecationNotice<T>(make: () => T): T {
  const error = console.error;
  console.error = (...args: unknown[]) => {
    if (typeof args[0] === "string" && args[0].startsWith("react-test-renderer is deprecated")) return;
    error(...args);
  };
  try {
    return make();
  } finally {
    console.error = error;
  }
}

export async function renderHook<P, R>(hook: (props: P) => R, props: P): Promise<RenderedHook<P, R>> {
  let latest: { value: R } | undefined;
  function Probe({ input }: { input: P }) {
    latest = { value: hook(input) };
    return null;
  }
  const tree = (input: P) => (
    <I18nProvider>
      <Probe input={input} />
    </I18nProvider>
  );
  let renderer: ReactTestRenderer | undefined;
  await run(() => {
    renderer = withoutDeprecationNotice(() => create(tree(props)));
  });
  return {
    get current() {
      if (!latest) throw new Error("the hook has not rendered");
      return latest.value;
    },
    rerender: (next) => run(() => renderer?.update(tree(next))),
    unmount: () => run(() => renderer?.unmount()),
  };
}

