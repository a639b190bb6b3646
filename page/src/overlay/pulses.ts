import { useLayoutEffect, useRef, type RefObject } from "react";

import { UNSEEN_ATTRIBUTE } from "../lib/unseen";

// The overlay lies over a running game, and every frame it draws costs the
// game a whole-window composite: with a software GL, WebKit's compositor
// draws every layer of the window again for any change, however small (it
// costs the same whether one dot or every pulse changed, and the same with
// damage tracking on), about 45-85 ms of a core for the overlay over a game
// window of 800 x 600. So its endless pulses are not CSS animations, which
// draw every frame: they step together on one clock and each step is one
// frame for all of them. The step is the edges' own stagger (their delays
// and period are multiples of it), so each edge breathes in four even steps.
// They stand still while the window is unseen, and where the overlay is
// drawn without motion.
export const PULSE_STEP_MS = 700;

export interface PulseLook {
  // One cycle, and how late this pulse starts it, in seconds.
  period: number;
  delay: number;
  // The opacity at the cycle's start and end, and at its middle.
  from: number;
  to: number;
}

// The pulses of the overlay's look.
export const EDGE_PULSE = { period: 2.8, from: 0.7, to: 1 } as const;
export const CORNER_PULSE = { period: 3, from: 0.65, to: 1 } as const;
export const REEL_PULSE: PulseLook = { period: 1.4, delay: 0, from: 0.35, to: 1 };
export const DOT_PULSE: PulseLook = { period: 2, delay: 0, from: 1, to: 0.5 };

// The opacity of a pulse `seconds` into the clock: an eased swing from
// `from` to `to` and back once a period.
export function pulseOpacity(look: PulseLook, seconds: number): number {
  const phase = (seconds - look.delay) / look.period;
  const swing = 0.5 - 0.5 * Math.cos(2 * Math.PI * phase);
  return Math.round((look.from + (look.to - look.from) * swing) * 1000) / 1000;
}

// The clock's time at `now` (milliseconds), held at the last step.
export function steppedSeconds(now: number): number {
  return (Math.floor(now / PULSE_STEP_MS) * PULSE_STEP_MS) / 1000;
}

const pulses = new Map<HTMLElement, PulseLook>();
let timer: ReturnType<typeof setTimeout> | undefined;

function standsStill(): boolean {
  const root = document.documentElement;
  return root.hasAttribute(UNSEEN_ATTRIBUTE) || root.classList.contains("overlay-still");
}

function draw(element: HTMLElement, look: PulseLook, seconds: number) {
  const opacity = String(pulseOpacity(look, seconds));
  if (element.style.opacity !== opacity) element.style.opacity = opacity;
}

// Each step comes just after the clock's next step time, so that every
// step draws a new value, and all of them in the same frame.
function scheduleStep() {
  timer = setTimeout(step, PULSE_STEP_MS - (performance.now() % PULSE_STEP_MS) + 1);
}

function step() {
  if (!standsStill()) {
    const seconds = steppedSeconds(performance.now());
    for (const [element, look] of pulses) draw(element, look, seconds);
  }
  scheduleStep();
}

function addPulse(element: HTMLElement, look: PulseLook): () => void {
  pulses.set(element, look);
  if (!standsStill()) draw(element, look, steppedSeconds(performance.now()));
  if (timer === undefined) scheduleStep();
  return () => {
    pulses.delete(element);
    if (pulses.size === 0 && timer !== undefined) {
      clearTimeout(timer);
      timer = undefined;
    }
  };
}

// A ref for an element that pulses with `look` on the overlay's clock while mounted.
export function usePulse<T extends HTMLElement>(look: PulseLook): RefObject<T | null> {
  const ref = useRef<T>(null);
  const { period, delay, from, to } = look;
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    return addPulse(element, { period, delay, from, to });
  }, [period, delay, from, to]);
  return ref;
}
