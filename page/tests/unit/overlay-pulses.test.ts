import { describe, expect, it } from "vitest";

import { CORNER_PULSE, DOT_PULSE, EDGE_PULSE, PULSE_STEP_MS, REEL_PULSE, pulseOpacity, steppedSeconds } from "../../src/overlay/pulses";

describe("overlay pulses", () => {
  it.each([
    ["an edge at its start", { ...EDGE_PULSE, delay: 0 }, 0, 0.7],
    ["an edge at its middle", { ...EDGE_PULSE, delay: 0 }, 1.4, 1],
    ["an edge a quarter in", { ...EDGE_PULSE, delay: 0 }, 0.7, 0.85],
    ["an edge a period on", { ...EDGE_PULSE, delay: 0 }, 2.8, 0.7],
    ["the bottom edge, 1.4 s late, at 1.4 s", { ...EDGE_PULSE, delay: 1.4 }, 1.4, 0.7],
    ["the bottom edge, 1.4 s late, at 0 s", { ...EDGE_PULSE, delay: 1.4 }, 0, 1],
    ["a corner 0.4 s late, at its middle", { ...CORNER_PULSE, delay: 0.4 }, 1.9, 1],
    ["a corner at its start", { ...CORNER_PULSE, delay: 0 }, 3, 0.65],
    ["a dot at its start", DOT_PULSE, 0, 1],
    ["a dot at its middle", DOT_PULSE, 1, 0.5],
    ["the reel's line at its middle", REEL_PULSE, 0.7, 1],
    ["the reel's line at its start", REEL_PULSE, 14, 0.35],
  ])("%s", (_, look, seconds, opacity) => {
    expect(pulseOpacity(look, seconds)).toBeCloseTo(opacity, 3);
  });

  it("keeps every pulse within its two opacities", () => {
    for (const look of [{ ...EDGE_PULSE, delay: 0.7 }, { ...CORNER_PULSE, delay: 1.2 }, DOT_PULSE, REEL_PULSE]) {
      for (let seconds = 0; seconds < 6; seconds += 0.1) {
        const opacity = pulseOpacity(look, seconds);
        expect(opacity).toBeGreaterThanOrEqual(Math.min(look.from, look.to));
        expect(opacity).toBeLessThanOrEqual(Math.max(look.from, look.to));
      }
    }
  });

  it("steps on the edges' stagger, holding the time between steps", () => {
    expect(1000 / PULSE_STEP_MS).toBeGreaterThanOrEqual(1);
    expect(1000 / PULSE_STEP_MS).toBeLessThanOrEqual(4);
    // Every edge starts its cycle on a step and breathes in whole steps.
    for (const seconds of [EDGE_PULSE.period, 0.7, 1.4, 2.1]) {
      expect(((seconds * 1000) / PULSE_STEP_MS) % 1).toBeCloseTo(0, 9);
    }
    expect(steppedSeconds(0)).toBe(0);
    expect(steppedSeconds(PULSE_STEP_MS - 1)).toBe(0);
    expect(steppedSeconds(PULSE_STEP_MS)).toBe(PULSE_STEP_MS / 1000);
    expect(steppedSeconds(10 * PULSE_STEP_MS + 3)).toBe((10 * PULSE_STEP_MS) / 1000);
  });
});
