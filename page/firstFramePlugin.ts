// Build step: the entry document draws the launcher's first frame itself.
// It gets, once per language and first screen (the boot splash, the language
// choice, the sign-in), the markup of the title bar and that screen as the
// launcher's root draws them (src/firstFrame/render.tsx), the part of the
// stylesheet that markup needs as an inline style, and one small inline
// script (src/firstFrame/place.ts) that puts the frame of the stored language
// and of the screen the stored settings call for into the root while the
// document is read. Inline, it waits for no request;
// the backend allows it by its hash, taken when the page is embedded. The
// page's code and the whole stylesheet then come without holding up the first
// paint; the launcher's root takes the frame over as it stands.
import react from "@vitejs/plugin-react";
import { build, runnerImport, type Plugin } from "vite";

import { pageDefines } from "./build-config.ts";
import { classesInMarkup, criticalCss } from "./criticalCss.ts";

type Locale = "uk" | "ru";
type FirstScreen = "boot" | "language" | "login";
interface FirstFrameModule {
  FIRST_FRAME_LOCALES: Locale[];
  FIRST_SCREENS: FirstScreen[];
  firstFrameMarkup(locale: Locale, screen: FirstScreen): Promise<string>;
  firstFrameTemplateId(locale: Locale, screen: FirstScreen): string;
}

const RENDER_MODULE = "/src/firstFrame/render.tsx";
const PLACE_SCRIPT = "src/firstFrame/place.ts";

async function placeScript(root: string): Promise<string> {
  const output = await build({
    root,
    configFile: false,
    logLevel: "warn",
    define: pageDefines(),
    build: {
      write: false,
      target: "es2022",
      minify: true,
      lib: { entry: PLACE_SCRIPT, formats: ["iife"], name: "vornFirstFrame" },
    },
  });
  const results = Array.isArray(output) ? output : [output];
  for (const result of results) {
    if ("output" in result) {
      const chunk = result.output.find((item) => item.type === "chunk");
      if (chunk) return chunk.code;
    }
  }
  throw new Error("the first frame's script was not built");
}

export function firstFramePlugin(): Plugin {
  let root = process.cwd();
  return {
    name: "vorn-first-frame",
    apply: "build",
    configResolved(config) {
      root = config.root;
    },
    generateBundle: {
      order: "post",
      async handler(_options, bundle) {
        const page = bundle["index.html"];
        const stylesheet = Object.values(bundle).find((item) => item.type === "asset" && item.fileName.endsWith(".css"));
        if (page?.type !== "asset" || stylesheet?.type !== "asset") throw new Error("no entry document or stylesheet to complete");

        const { module } = await runnerImport<FirstFrameModule>(RENDER_MODULE, {
          root,
          configFile: false,
          logLevel: "warn",
          define: pageDefines(),
          plugins: [react()],
        });
        // React writes the images' preloads ahead of the markup; they are left
        // out: the images fetch as the frame is placed, and the head, read by
        // every window, fetches nothing.
        const frames = [];
        for (const locale of module.FIRST_FRAME_LOCALES) {
          for (const screen of module.FIRST_SCREENS) {
            const markup = await module.firstFrameMarkup(locale, screen);
            frames.push({
              id: module.firstFrameTemplateId(locale, screen),
              markup: markup.replace(/^(?:<link [^>]*\/>)+/, ""),
            });
          }
        }
        const used = new Set(frames.flatMap((frame) => [...classesInMarkup(frame.markup)]));
        const styles = criticalCss(String(stylesheet.source), used);
        if (/<\/style/i.test(styles)) throw new Error("the first frame's styles cannot be inlined");

        const script = (await placeScript(root)).trim();
        if (/<\/script/i.test(script)) throw new Error("the first frame's script cannot be inlined");

        const html = String(page.source);
        const rootElement = '<div id="root"></div>';
        if (!html.includes(rootElement) || !html.includes("</head>")) throw new Error("the entry document has no root");
        const templates = frames.map((frame) => `<template id="${frame.id}">${frame.markup}</template>`).join("\n    ");
        page.source = html
          // Functions, so that a "$" in the styles or the script is not read as a pattern.
          .replace("</head>", () => `  <style>${styles}</style>\n  </head>`)
          .replace(rootElement, () => `${templates}\n    ${rootElement}\n    <script>${script}</script>`);
      },
    },
  };
}
