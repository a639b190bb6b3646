import { describe, expect, it } from "vitest";

import { clampRamMb, maxGameRamMb, ramFillPercent } from "../../src/lib/ram";

describe("clampRamMb", () => {
  it.each([
    [0, undefined, 1024],
    [3000, undefined, 3072],
    [1280, undefined, 1536],
    [70000, undefined, 65536],
    ["4096", undefined, 4096],
    ["abc", undefined, 3072],
    [undefined, undefined, 3072],
    [5000, 4096, 4096],
    [2048, 512, 1024],
    [undefined, 2048, 2048],
    // null and "" mean "no value", never 0
    [null, undefined, 3072],
    ["", undefined, 3072],
    [null, 2048, 2048],
    [Number.NaN, undefined, 3072],
    [Number.POSITIVE_INFINITY, undefined, 3072],
    [-4096, undefined, 1024],
    [1279, undefined, 1024],
    [65536 + 256, undefined, 65536],
    [8192, 100000, 8192],
  ])("clampRamMb(%j, %j) = %j", (value, max, expected) => {
    expect(max === undefined ? clampRamMb(value) : clampRamMb(value, max)).toBe(expected);
  });
});

describe("maxGameRamMb", () => {
  it.each([
    [0, 16384],
    [-512, 16384],
    ["abc", 16384],
    [undefined, 16384],
    [null, 16384],
    ["", 16384],
    [Number.POSITIVE_INFINITY, 16384],
    [3000, 1024],
    [8192, 6144],
    [16303, 13824],
    [16384, 14336],
    ["8192", 6144],
    [1, 1024],
  ])("maxGameRamMb(%j) = %j", (total, expected) => {
    expect(maxGameRamMb(total)).toBe(expected);
  });
});

describe("ramFillPercent", () => {
  it.each([
    [1024, 8192, 0],
    [8192, 8192, 100],
    [4608, 8192, 50],
    [512, 8192, 0],
    [20000, 8192, 100],
    [4096, 1024, 100],
    [1024, 1024, 100],
    [2048, 512, 100],
    [undefined, 5120, 50],
  ])("ramFillPercent(%j, %j) = %j", (value, max, expected) => {
    expect(ramFillPercent(value, max)).toBeCloseTo(expected, 10);
  });
});
