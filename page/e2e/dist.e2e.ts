// What the program embeds: page/dist as `npm run build` leaves it.
import { readFileSync, readdirSync } from "node:fs";
import { join, relative } from "node:path";

import { describe, expect, it } from "vitest";

import { DEV_SERVER_PORT } from "../build-config.ts";
import { DIST_DIR } from "./support/paths.ts";
import { pngSize } from "./support/png.ts";
import { inlineScriptSources, releasePolicy } from "./support/server.ts";

function filesUnder(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? filesUnder(join(dir, entry.name)) : [join(dir, entry.name)],
  );
}

const files = filesUnder(DIST_DIR).map((file) => relative(DIST_DIR, file));
const html = readFileSync(join(DIST_DIR, "index.html"), "utf8");
const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
const links = [...html.matchAll(/<link\b([^>]*)>/g)];

describe("built page", () => {
  it("holds the entry document, one script bundle, one stylesheet, on-demand chunks and the two logos", () => {
    expect(files).toContain("index.html");
    expect(files).toContain("logo.png");
    expect(files).toContain("logo-full.png");
    expect(files.filter((f) => f.startsWith("assets/") && f.endsWith(".css"))).toHaveLength(1);
    expect(files.filter((f) => f.startsWith("assets/") && f.endsWith(".js")).length).toBeGreaterThanOrEqual(1);
    expect(files.every((f) => ["index.html", "logo.png", "logo-full.png"].includes(f) || /^assets\/[\w.-]+\.(js|css)$/.test(f)))
      .toBe(true);
  });

  it("has an entry document that loads only the page's own scripts and draws the launcher's first frame", () => {
    expect(html).toMatch(/^<!doctype html>\s*<html lang="ru">/i);
    expect(html).toContain('<meta charset="UTF-8" />');
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0" />');
    expect(html).toContain("<title>Vornmarch Launcher</title>");
    // The module script in the head; the first frame's script inline after
    // the root, written so that the policy allows it by its hash.
    expect(scripts).toHaveLength(2);
    expect(scripts[0][1]).toMatch(/type="module"/);
    expect(scripts[0][1]).toMatch(/src="\/assets\/[\w-]+\.js"/);
    expect(scripts[0][2].trim()).toBe("");
    expect(scripts[1][1]).toBe("");
    expect(scripts[1][2]).toContain("first-frame-");
    expect(inlineScriptSources(html)).toHaveLength(1);
    expect(releasePolicy()).toContain(`script-src 'self' ${inlineScriptSources(html)[0]};`);
    // The whole stylesheet comes with the page's code; the head holds the
    // first frame's styles only (its logo is the small copy inside it).
    expect(links).toEqual([]);
    expect([...html.matchAll(/<style>/g)]).toHaveLength(1);
    const body = /<body>([\s\S]*)<\/body>/.exec(html)![1];
    expect(
      body
        .replace(/<template id="first-frame-(\w+-\w+)">[\s\S]*?<\/template>/g, "<template $1>")
        .replace(/\s+/g, " ")
        .trim(),
    ).toMatch(
      /^<template boot-uk> <template language-uk> <template login-uk> <template boot-ru> <template language-ru> <template login-ru> <div id="root"><\/div> <script>[\s\S]+<\/script>$/,
    );
    // Nothing is loaded from elsewhere (the script only names the site).
    expect(html.replace(scripts[1][0], "")).not.toMatch(/https?:\/\//);
  });

  it("has square and wide logos of the given sizes", () => {
    expect(pngSize(readFileSync(join(DIST_DIR, "logo.png")))).toEqual({ width: 1024, height: 1024 });
    expect(pngSize(readFileSync(join(DIST_DIR, "logo-full.png")))).toEqual({ width: 1600, height: 635 });
  });

  it("never refers to the development server", () => {
    for (const file of files.filter((f) => /\.(html|js|css)$/.test(f))) {
      const text = readFileSync(join(DIST_DIR, file), "utf8");
      expect(text, file).not.toMatch(new RegExp(`(localhost|127\\.0\\.0\\.1|\\[::1\\]):${DEV_SERVER_PORT}`));
      expect(text, file).not.toContain("/@vite/client");
    }
  });

  it("keeps the folder picker out of the entry bundle", () => {
    const entry = /src="\/(assets\/[\w-]+\.js)"/.exec(html)![1];
    expect(readFileSync(join(DIST_DIR, entry), "utf8")).not.toContain("plugin:dialog|open");
  });
});
