// Build step: a small copy of the square logo for the title bar, which shows
// "/logo.png" (1024 px) at 24 px. Offered as the image's only source-set
// candidate, it spares the first frame's paint decoding and scaling down four
// megabytes of pixels; the attribute "src" still names the logo itself.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

import { PNG } from "pngjs";

// Twice the shown size, so it stays sharp on a display scaled by two.
export const TITLE_LOGO_PIXELS = 48;

const LOGO_FILE = fileURLToPath(new URL("./public/logo.png", import.meta.url));

// Area average: every source pixel falls into exactly one target pixel (by
// its centre), weighted by its alpha, so transparent pixels do not darken
// the edges.
export function scaleDown(source: PNG, size: number): PNG {
  if (source.width < size || source.height < size) throw new Error(`the logo is smaller than ${size} px`);
  const target = new PNG({ width: size, height: size });
  const sums = new Float64Array(size * size * 5);
  for (let y = 0; y < source.height; ++y) {
    const ty = Math.floor(((y + 0.5) * size) / source.height);
    for (let x = 0; x < source.width; ++x) {
      const tx = Math.floor(((x + 0.5) * size) / source.width);
      const from = (y * source.width + x) * 4;
      const to = (ty * size + tx) * 5;
      const alpha = source.data[from + 3];
      sums[to] += source.data[from] * alpha;
      sums[to + 1] += source.data[from + 1] * alpha;
      sums[to + 2] += source.data[from + 2] * alpha;
      sums[to + 3] += alpha;
      sums[to + 4] += 1;
    }
  }
  for (let i = 0; i < size * size; ++i) {
    const [red, green, blue, alpha, count] = sums.subarray(i * 5, i * 5 + 5);
    const out = i * 4;
    if (alpha > 0) {
      target.data[out] = Math.round(red / alpha);
      target.data[out + 1] = Math.round(green / alpha);
      target.data[out + 2] = Math.round(blue / alpha);
    }
    target.data[out + 3] = Math.round(alpha / count);
  }
  return target;
}

let cached: string | undefined;

// The title bar image's source set: the small copy as a "data:" address (the
// page's policy allows those for images) with its width. Made once per build.
export function titleLogoSrcSet(): string {
  if (cached === undefined) {
    const small = scaleDown(PNG.sync.read(readFileSync(LOGO_FILE)), TITLE_LOGO_PIXELS);
    cached = `data:image/png;base64,${PNG.sync.write(small).toString("base64")} ${TITLE_LOGO_PIXELS}w`;
  }
  return cached;
}
