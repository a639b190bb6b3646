import { describe, expect, it } from "vitest";

import { siteOrigin } from "../../build-config";

describe("siteOrigin", () => {
  it.each([
    [undefined, "https://vornmarch.net"],
    ["", "https://vornmarch.net"],
    ["https://example.org", "https://example.org"],
    ["https://example.org/", "https://example.org"],
    ["http://127.0.0.1:47801", "http://127.0.0.1:47801"],
  ])("siteOrigin(%j) = %j", (raw, expected) => {
    expect(siteOrigin(raw)).toBe(expected);
  });

  it.each(["https://example.org/path", "ftp://example.org", "example.org", "https://example.org?x=1"])(
    "refuses %j",
    (raw) => {
      expect(() => siteOrigin(raw)).toThrow();
    },
  );
});
