import { PNG } from "pngjs";
import { describe, expect, it } from "vitest";

import { scaleDown, titleLogoSrcSet, TITLE_LOGO_PIXELS } from "../../titleLogo";

function image(width: number, height: number, pixels: number[][]): PNG {
  const png = new PNG({ width, height });
  pixels.forEach((rgba, i) => png.data.set(rgba, i * 4));
  return png;
}

const pixel = (png: PNG, i: number) => [...png.data.subarray(i * 4, i * 4 + 4)];

describe("the title bar's small logo", () => {
  it("averages by alpha, so transparent pixels neither darken nor tint the colour", () => {
    const source = image(2, 2, [
      [200, 100, 0, 255],
      [0, 0, 0, 0],
      [100, 50, 50, 255],
      [255, 255, 255, 0],
    ]);
    expect(pixel(scaleDown(source, 1), 0)).toEqual([150, 75, 25, 128]);
  });

  it("counts each source pixel once when the sizes do not divide", () => {
    // Five columns into two: by their centres, columns 0-1 go left and 2-4 right.
    const row = [0, 30, 90, 150, 210].map((v) => [v, v, v, 255]);
    const small = scaleDown(image(5, 2, [...row, ...row]), 2);
    expect([pixel(small, 0), pixel(small, 1)]).toEqual([
      [15, 15, 15, 255],
      [150, 150, 150, 255],
    ]);
  });

  it("refuses a logo smaller than the copy", () => {
    expect(() => scaleDown(image(8, 8, []), 16)).toThrow(/smaller/);
  });

  it("is a source set of one PNG as a data address, of the copy's width", () => {
    const [address, width] = titleLogoSrcSet().split(" ");
    expect(width).toBe(`${TITLE_LOGO_PIXELS}w`);
    const png = PNG.sync.read(Buffer.from(address.replace(/^data:image\/png;base64,/, ""), "base64"));
    expect([png.width, png.height]).toEqual([TITLE_LOGO_PIXELS, TITLE_LOGO_PIXELS]);
  });
});
