import { lazy, type ComponentType, type LazyExoticComponent } from "react";

// A component whose code is fetched the first time it is drawn, or earlier
// through `preload` (so a screen that is about to be shown is already here
// when its turn comes). A failed fetch is tried again at the next use.
export interface LazyPart<P extends object> {
  Component: LazyExoticComponent<ComponentType<P>>;
  preload(): Promise<ComponentType<P>>;
}

export function lazyPart<P extends object>(load: () => Promise<ComponentType<P>>): LazyPart<P> {
  let pending: Promise<ComponentType<P>> | undefined;
  const preload = () => {
    pending ??= load().catch((failure: unknown) => {
      pending = undefined;
      throw failure;
    });
    return pending;
  };
  return { Component: lazy(async () => ({ default: await preload() })), preload };
}
