// The launcher window shows a fixed colour until the page paints; it must be
// the page's own background, or a differently coloured frame flashes.
import { readFileSync } from "node:fs";
import { join } from "node:path";

import { expect, it } from "vitest";

const ROOT = join(import.meta.dirname, "..", "..", "..");

function hslToRgb(h: number, s: number, l: number): number {
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const x = c * (1 - Math.abs(((h / 60) % 2) - 1));
  const m = l - c / 2;
  const [r, g, b] = h < 60 ? [c, x, 0] : h < 120 ? [x, c, 0] : h < 180 ? [0, c, x] : h < 240 ? [0, x, c] : h < 300 ? [x, 0, c] : [c, 0, x];
  return [r, g, b].reduce((rgb, part) => (rgb << 8) | Math.round((part + m) * 255), 0);
}

it("matches the theme's background colour", () => {
  const css = readFileSync(join(ROOT, "page", "src", "styles", "index.css"), "utf8");
  const [, h, s, l] = /--background:\s*([\d.]+)\s+([\d.]+)%\s+([\d.]+)%/.exec(css) ?? [];
  const header = readFileSync(join(ROOT, "src", "app", "shell_configuration.hpp"), "utf8");
  const [, hex] = /kPageBackgroundRgb = 0x([0-9a-fA-F]{6});/.exec(header) ?? [];
  expect(hex, "kPageBackgroundRgb in shell_configuration.hpp").toBeDefined();
  expect(Number.parseInt(hex, 16).toString(16).padStart(6, "0")).toBe(hslToRgb(Number(h), Number(s) / 100, Number(l) / 100).toString(16).padStart(6, "0"));
});
