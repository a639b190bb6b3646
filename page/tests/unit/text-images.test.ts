import { describe, expect, it } from "vitest";

import { DEFAULT_SKIN_URL, SITE_ORIGIN, cssUrl, newsImageUrl, skinTextureUrl } from "../../src/lib/images";
import { siteOrigin } from "../../build-config";
import { trimOptional } from "../../src/lib/text";

describe("trimOptional", () => {
  it.each([
    ["  /home/player/games  ", "/home/player/games"],
    ["\t C:\\Games \n", "C:\\Games"],
    ["plain", "plain"],
    ["   ", undefined],
    ["", undefined],
    [42, undefined],
    [null, undefined],
    [undefined, undefined],
  ])("trimOptional(%j) = %j", (value, expected) => {
    expect(trimOptional(value)).toBe(expected);
  });
});

describe("image addresses", () => {
  it("uses the product site the build was given", () => {
    expect(SITE_ORIGIN).toBe(siteOrigin());
    expect(DEFAULT_SKIN_URL).toBe(
      "https://textures.minecraft.net/texture/1a4af718455d4aab528e7a61f86fa25e6a369d1768dcb13f7df319a713eb810b",
    );
  });

  it.each([
    ["/media/skins/steve.png", `${SITE_ORIGIN}/media/skins/steve.png`],
    ["https://textures.minecraft.net/texture/abc", "https://textures.minecraft.net/texture/abc"],
    ["data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
    ["", DEFAULT_SKIN_URL],
    [null, DEFAULT_SKIN_URL],
    [undefined, DEFAULT_SKIN_URL],
  ])("skinTextureUrl(%j) = %j", (given, expected) => {
    expect(skinTextureUrl(given)).toBe(expected);
  });

  it.each([
    ["/news/1.png", `${SITE_ORIGIN}/news/1.png`],
    ["https://cdn.example/n.png", "https://cdn.example/n.png"],
    ["", undefined],
    [null, undefined],
  ])("newsImageUrl(%j) = %j", (given, expected) => {
    expect(newsImageUrl(given)).toBe(expected);
  });

  it("keeps a service address inside url()", () => {
    expect(cssUrl('https://x/a") , url("https://evil/b')).toBe('url("https://x/a\\22 ) , url(\\22 https://evil/b")');
    expect(cssUrl("https://x/a\\b\nc")).toBe('url("https://x/a\\5c b\\a c")');
  });
});
