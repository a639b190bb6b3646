// Rules every page source keeps, checked over src/.
import { readFileSync, readdirSync } from "node:fs";
import { join, relative } from "node:path";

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

  it("reach the shell's channel only through lib/bridge.ts", () => {
    expect(files.filter((file) => file.text.includes("__VORN__")).map((file) => file.name)).toEqual(["lib/bridge.ts"]);
  });

  it("load nothing from outside the program", () => {
    const external = /(?:src|href)=["']https?:|@import\s+url\(|url\(["']?https?:/;
    expect(filesWithStyles.filter((file) => external.test(file.text)).map((file) => file.name)).toEqual([]);
  });
});
