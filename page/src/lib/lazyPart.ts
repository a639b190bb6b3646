import { createElement, Suspense, use, type ComponentType, type ReactNode } from "react";

// A component whose code is fetched the first time it is drawn, or earlier
// through `preload`, so that a screen about to be shown is already here when
// its turn comes. Once fetched it draws at once: it does not suspend again,
// which would hold its content back behind the nearest Suspense boundary (and
// React reveals such content only some time after the fallback). A failed
// fetch is tried again at the next use. Until its code is here it draws its
// own loading state, so that what it belongs to is never left blank.
export interface LazyPart<P extends object> {
  Component: ComponentType<P>;
  preload(): Promise<ComponentType<P>>;
}

export function lazyPart<P extends object>(load: () => Promise<ComponentType<P>>, loading: ReactNode): LazyPart<P> {
  let loaded: ComponentType<P> | undefined;
  let pending: Promise<ComponentType<P>> | undefined;
  const preload = () => {
    if (loaded) return Promise.resolve(loaded);
    pending ??= load().then(
      (component) => (loaded = component),
      (failure: unknown) => {
        pending = undefined;
        throw failure;
      },
    );
    return pending;
  };
  function Part(props: P) {
    return createElement(loaded ?? use(preload()), props);
  }
  function Component(props: P) {
    return createElement(Suspense, { fallback: loading }, createElement(Part, props));
  }
  return { Component, preload };
}

// Settles once the code of every given part is here or its fetch failed: a
// screen change waits for it, so the screen that comes draws its content from
// its first frame. (A part that failed fetches again when drawn.)
export function whenFetched(parts: readonly { preload(): Promise<unknown> }[]): Promise<void> {
  return Promise.allSettled(parts.map((part) => part.preload())).then(() => undefined);
}
