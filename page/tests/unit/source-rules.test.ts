// Rules every page source keeps, checked over src/.
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join, relative } from "node:path";

import { describe, expect, it } from "vitest";

const SRC = join(import.meta.dirname, "..", "..", "src");

function sources(dir: string, pattern: RegExp): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? sources(join(dir, entry.name), pattern) : pattern.test(entry.name) ? [join(dir, entry.name)] : [],
  );
}

const read = (pattern: RegExp) =>
  sources(SRC, pattern).map((path) => ({ name: relative(SRC, path), text: readFileSync(path, "utf8") }));
const files = read(/\.(ts|tsx)$/);
const filesWithStyles = read(/\.(ts|tsx|css)$/);

// The page's own modules each imports (statically, for its types only, or on
// demand), by their names under src/.
function importsOf(file: { name: string; text: string }, known: ReadonlySet<string>): string[] {
  const specifiers = [
    ...file.text.matchAll(/^\s*(?:import|export)\b[^;]*?\bfrom\s*["']([^"']+)["']/gms),
    ...file.text.matchAll(/^\s*import\s*["']([^"']+)["']/gm),
    ...file.text.matchAll(/\bimport\(\s*["']([^"']+)["']\s*\)/g),
  ].map((match) => match[1]);
  return specifiers
    .filter((specifier) => specifier.startsWith("."))
    .map((specifier) => {
      const base = join(dirname(file.name), specifier);
      return [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")].find((name) => known.has(name));
    })
    .filter((name): name is string => name !== undefined);
}

// Every circle of imports among the given modules, each once, as the path
// from its first module (in name order) back to it.
function importCircles(graph: ReadonlyMap<string, readonly string[]>): string[][] {
  const circles = new Map<string, string[]>();
  const walk = (start: string, path: string[]) => {
    for (const next of graph.get(path[path.length - 1]) ?? []) {
      if (next === start) {
        circles.set([...path].sort().join(" "), [...path, start]);
      } else if (next > start && !path.includes(next)) {
        walk(start, [...path, next]);
      }
    }
  };
  for (const start of [...graph.keys()].sort()) walk(start, [start]);
  return [...circles.values()];
}

describe("page sources", () => {
  it("exist", () => {
    expect(files.length).toBeGreaterThan(0);
  });

  // Service and game texts (news, notifications, names, log lines) are drawn
  // as text, never parsed as markup or run as code.
  it.each(["dangerouslySetInnerHTML", "innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval(", "new Function("])(
    "never use %s",
    (needle) => {
      expect(files.filter((file) => file.text.includes(needle)).map((file) => file.name)).toEqual([]);
    },
  );

  // The webview's native tooltip outlives its element (a removed button, a
  // maximized window); the page draws its own through Tooltip.
  // A component's own `title` input (a panel's heading) is no tooltip: only
  // an element's (a lower-case tag's) title attribute counts.
  it("give no element a native title tooltip", () => {
    const elementTitle = (text: string) =>
      [...text.matchAll(/\stitle=[{"]/g)].some((match) => {
        const tag = /<([A-Za-z][\w.]*)[^<]*$/.exec(text.slice(0, match.index));
        return tag !== null && /^[a-z]/.test(tag[1]);
      });
    expect(files.filter((file) => elementTitle(file.text)).map((file) => file.name)).toEqual([]);
  });

  // An import circle leaves one side's bindings undefined while the other
  // side's code first runs, depending on which is loaded first.
  it("import one way: no module imports, through others, a module that imports it", () => {
    const known = new Set(files.map((file) => file.name));
    const graph = new Map(files.map((file) => [file.name, importsOf(file, known)]));
    expect(graph.get("launcher/LauncherApp.tsx")).toContain("launcher/views.tsx");
    expect(importCircles(graph).map((circle) => circle.join(" -> "))).toEqual([]);
  });

  it("reach the shell's channel only through lib/bridge.ts", () => {
    expect(files.filter((file) => file.text.includes("__VORN__")).map((file) => file.name)).toEqual(["lib/bridge.ts"]);
  });

  it("load nothing from outside the program", () => {
    const external = /(?:src|href)=["']https?:|@import\s+url\(|url\(["']?https?:/;
    expect(filesWithStyles.filter((file) => external.test(file.text)).map((file) => file.name)).toEqual([]);
  });
});
