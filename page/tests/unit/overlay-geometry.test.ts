import { afterEach, beforeEach, describe, expect, it } from "vitest";

import {
  clampIntoWindow,
  clampOrDefault,
  loadWidgetPos,
  loadWidgetSize,
  panelArea,
  PANELS,
  resizedSize,
  type ResizeEdge,
} from "../../src/overlay/geometry";
import { MapStorage, RefusingStorage, installStorage, removeStorage } from "../support/fake-storage";

const WIDE = { width: 1280, height: 720 };

describe("clampOrDefault", () => {
  it.each([
    [500, 300, 1280, 410, 500],
    [5000, 300, 1280, 410, 1280],
    [10, 300, 1280, 410, 300],
    [12.5, 0, 100, 7, 12.5],
    ["500", 300, 1280, 410, 410],
    [undefined, 300, 1280, 410, 410],
    [null, 300, 1280, 410, 410],
    [Number.NaN, 300, 1280, 410, 410],
    [Number.POSITIVE_INFINITY, 300, 1280, 410, 410],
    [undefined, 300, 1280, 5000, 1280],
    // An empty range: the lower bound wins.
    [700, 0, -30, 430, 0],
    [700, 620, 500, 830, 620],
  ])("value %j in [%d, %d] with fallback %d gives %d", (value, low, high, fallback, expected) => {
    expect(clampOrDefault(value, low, high, fallback)).toBe(expected);
  });
});

describe("stored panel geometry", () => {
  let storage: MapStorage;
  beforeEach(() => {
    storage = new MapStorage();
    installStorage(storage);
  });
  afterEach(() => removeStorage());

  it.each([
    ["nothing stored", undefined, { w: 410, h: 500 }],
    ["an empty text", "", { w: 410, h: 500 }],
    ["not JSON", "{w:1", { w: 410, h: 500 }],
    ["JSON null", "null", { w: 410, h: 500 }],
    ["a stored size", '{"w":520.5,"h":610}', { w: 520.5, h: 610 }],
    ["too large", '{"w":5000,"h":100}', { w: 1280, h: 300 }],
    ["one member missing", '{"w":350}', { w: 350, h: 500 }],
    ["a member that is text", '{"w":"350","h":420}', { w: 410, h: 420 }],
    ["an array", "[350,420]", { w: 410, h: 500 }],
    ["a number", "7", { w: 410, h: 500 }],
  ])("friends size from %s", (_name, stored, expected) => {
    if (stored !== undefined) storage.setItem("vorn-overlay-friends-size", stored);
    expect(loadWidgetSize(PANELS.friends, WIDE)).toEqual(expected);
  });

  it("a default taking the place of a bad member is clamped like a stored value", () => {
    storage.setItem("vorn-overlay-cases-size", '{"w":700}');
    // 500 px high less the dock's 96 px.
    expect(loadWidgetSize(PANELS.cases, { width: 800, height: 500 })).toEqual({ w: 700, h: 404 });
  });

  // Nothing stored: the default size and position are fitted into the window
  // above the dock exactly as stored ones are.
  it.each([
    ["friends", WIDE, { x: 28, y: 48, w: 410, h: 500 }],
    ["cases", WIDE, { x: 430, y: 14, w: 830, h: 610 }],
    ["cases", { width: 1024, height: 768 }, { x: 194, y: 38, w: 830, h: 610 }],
    // The demo game's client area.
    ["cases", { width: 798, height: 575 }, { x: 0, y: 0, w: 798, h: 479 }],
    ["friends", { width: 798, height: 575 }, { x: 28, y: 0, w: 410, h: 479 }],
    ["cases", { width: 800, height: 600 }, { x: 0, y: 0, w: 800, h: 504 }],
    // Smaller than the minimum size: the window wins.
    ["cases", { width: 600, height: 400 }, { x: 0, y: 0, w: 600, h: 304 }],
    // Too short to keep clear of the dock: the dock's height of room.
    ["friends", { width: 300, height: 150 }, { x: 0, y: 0, w: 300, h: 96 }],
  ] as const)("nothing stored, %s panel in %j: %j", (id, win, expected) => {
    const size = loadWidgetSize(PANELS[id], win);
    expect({ ...loadWidgetPos(PANELS[id], size, win), ...size }).toEqual(expected);
    expect(panelArea(win).height).toBeLessThanOrEqual(win.height);
  });

  it.each([
    ["nothing stored, 1024 × 768", undefined, { width: 1024, height: 768 }, { x: 194, y: 38 }],
    ["nothing stored, 800 × 600", undefined, { width: 800, height: 600 }, { x: 0, y: 0 }],
    ["nothing stored, wide window", undefined, WIDE, { x: 430, y: 14 }],
    ["a stored position", '{"x":12.5,"y":10}', WIDE, { x: 12.5, y: 10 }],
    ["negative", '{"x":-80,"y":-1}', WIDE, { x: 0, y: 0 }],
    // Its bottom stays above the dock: 720 − 96 − 610.
    ["past the edges", '{"x":2000,"y":900}', WIDE, { x: 450, y: 14 }],
    ["member y missing", '{"x":100}', { width: 1024, height: 600 }, { x: 100, y: 0 }],
    ["JSON null", "null", { width: 1024, height: 768 }, { x: 194, y: 38 }],
  ])("cases position from %s", (_name, stored, win, expected) => {
    if (stored !== undefined) storage.setItem("vorn-overlay-cases-pos", stored);
    const size = loadWidgetSize(PANELS.cases, win);
    expect(loadWidgetPos(PANELS.cases, size, win)).toEqual(expected);
  });

  it("refusing storage gives the defaults", () => {
    installStorage(new RefusingStorage());
    const size = loadWidgetSize(PANELS.friends, WIDE);
    expect(size).toEqual({ w: 410, h: 500 });
    expect(loadWidgetPos(PANELS.friends, size, WIDE)).toEqual({ x: 28, y: 48 });
  });
});

describe("drag end and resize", () => {
  it.each([
    [{ x: -40, y: 10 }, { w: 410, h: 500 }, { x: 0, y: 10 }],
    [{ x: 1000, y: 400 }, { w: 410, h: 500 }, { x: 870, y: 220 }],
    [{ x: 300, y: 30 }, { w: 1500, h: 300 }, { x: 0, y: 30 }],
  ])("a drag ending at %j with size %j lands at %j", (pos, size, expected) => {
    expect(clampIntoWindow(pos, size, WIDE)).toEqual(expected);
  });

  const recorded = { w: 410, h: 500 };
  const min = PANELS.friends.minSize;
  it.each<[ResizeEdge, { dx: number; dy: number }, { width: number; height: number }, { w: number; h: number }]>([
    ["right", { dx: 90, dy: 400 }, WIDE, { w: 500, h: 500 }],
    ["bottom", { dx: 90, dy: 100 }, WIDE, { w: 410, h: 600 }],
    ["corner", { dx: 90, dy: 100 }, WIDE, { w: 500, h: 600 }],
    ["corner", { dx: 9000, dy: 9000 }, WIDE, { w: 1280, h: 720 }],
    ["corner", { dx: -9000, dy: -9000 }, WIDE, { w: 300, h: 300 }],
    ["corner", { dx: 9000, dy: 9000 }, { width: 250, height: 200 }, { w: 300, h: 300 }],
  ])("%s moved by %j in %j gives %j", (edge, travel, win, expected) => {
    expect(resizedSize(edge, recorded, travel, min, win)).toEqual(expected);
  });
});
