import { describe, expect, it } from "vitest";

import { gameLogLimit, siteOrigin } from "../../build-config";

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

describe("gameLogLimit", () => {
  it("is the backend's number, read from the file both builds read", () => {
    expect(gameLogLimit()).toBe(2001);
    expect(gameLogLimit("# a comment 12\n 40 \n")).toBe(40);
  });

  it.each(["", "# none\n", "1\n2\n", "0\n"])("refuses %j", (text) => {
    expect(() => gameLogLimit(text)).toThrow();
  });
});
