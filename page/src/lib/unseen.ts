import { useEffect, useLayoutEffect, type RefObject } from "react";

// Endless motions (spinners, pulses, the progress bar's shimmer) stand still
// where nothing of them can be seen, so that an idle launcher, and above all
// one behind a running game, leaves the processor to the game. The page's
// root element carries UNSEEN_ATTRIBUTE while the window is hidden or
// minimized, and, while a game runs, while the window is not the focused one
// (the game lies over it); a view pane that is not shown carries
// UNSEEN_PANE_ATTRIBUTE; and while a dialog lies over the whole window, what
// it covers (its backdrop darkens and blurs it) carries COVERED_ATTRIBUTE.
// The stylesheet pauses every CSS animation under any of them; each resumes
// where it stood once it can be seen again.
export const UNSEEN_ATTRIBUTE = "data-unseen";
export const UNSEEN_PANE_ATTRIBUTE = "data-unseen-pane";
export const COVERED_ATTRIBUTE = "data-covered";

export interface WindowLook {
  hidden: boolean;
  focused: boolean;
}

export function isUnseen(look: WindowLook, gameRunning: boolean): boolean {
  return look.hidden || (gameRunning && !look.focused);
}

// Keeps UNSEEN_ATTRIBUTE on the root element up to date while mounted.
export function useUnseenDocument(gameRunning: boolean): void {
  useEffect(() => {
    const root = document.documentElement;
    // A blur is taken as it comes: the focus query can still answer yes
    // while the window's own blur is being delivered.
    let focused = document.hasFocus();
    const apply = () =>
      root.toggleAttribute(UNSEEN_ATTRIBUTE, isUnseen({ hidden: document.visibilityState === "hidden", focused }, gameRunning));
    const onVisibility = () => {
      focused = document.hasFocus();
      apply();
    };
    const onFocus = (event: FocusEvent) => {
      if (event.target !== window) return;
      focused = event.type === "focus";
      apply();
    };
    apply();
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("focus", onFocus);
    window.addEventListener("blur", onFocus);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("blur", onFocus);
      root.removeAttribute(UNSEEN_ATTRIBUTE);
    };
  }, [gameRunning]);
}

// While `open`, every element of the body but the one holding `dialog` (a
// dialog over the whole window) carries COVERED_ATTRIBUTE: the motions it
// covers stand still, its own go on.
export function useCoveringDialog(open: boolean, dialog: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    let top: Element | null = dialog.current;
    while (top && top.parentElement !== document.body) top = top.parentElement;
    if (!open || !top) return;
    const covered = [...document.body.children].filter((child) => child !== top && !child.hasAttribute(COVERED_ATTRIBUTE));
    for (const child of covered) child.setAttribute(COVERED_ATTRIBUTE, "");
    return () => {
      for (const child of covered) child.removeAttribute(COVERED_ATTRIBUTE);
    };
  }, [open, dialog]);
}
