import { describe, expect, it } from "vitest";

import { revealScrollTop } from "../../src/lib/reveal";

describe("revealScrollTop", () => {
  // A view 300 px tall over taller content.
  it.each([
    ["a part in view stays where it is", 100, 150, 350, 100],
    ["a part below moves up to the view's bottom", 0, 400, 560, 260],
    ["a part partly below moves up just enough", 0, 250, 330, 30],
    ["a part above moves down to the view's top", 500, 200, 280, 200],
    ["a part taller than the view shows from its top", 0, 400, 800, 400],
    ["a part exactly as tall as the view shows from its top", 0, 400, 700, 400],
  ])("%s", (_name, scrollTop, top, bottom, expected) => {
    expect(revealScrollTop(scrollTop, 300, top, bottom)).toBe(expected);
  });
});
