// Serves the built page on loopback the way the shell serves its embedded
// files: a path that names no file answers the entry document, and the entry
// document carries the release security policy.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { readFile, stat } from "node:fs/promises";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, sep } from "node:path";

import { siteOrigin } from "../../build-config.ts";
import { DIST_DIR } from "./paths.ts";

export const SKIN_TEXTURE_ORIGIN = "https://textures.minecraft.net";

// The policy sources of a document's inline scripts, as the backend takes
// them when it embeds the page: every script written "<script>", by its
// SHA-256, each once, in order.
export function inlineScriptSources(html: string): string[] {
  const sources = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map(
    (match) => `'sha256-${createHash("sha256").update(match[1], "utf8").digest("base64")}'`,
  );
  return [...new Set(sources)].sort();
}

export function releasePolicy(
  site: string = siteOrigin(),
  scripts: string[] = inlineScriptSources(readFileSync(join(DIST_DIR, "index.html"), "utf8")),
): string {
  return [
    "default-src 'self' ipc:",
    ["script-src 'self'", ...scripts].join(" "),
    "style-src 'self' 'unsafe-inline'",
    `img-src 'self' data: blob: ${site} ${SKIN_TEXTURE_ORIGIN}`,
    "connect-src ipc:",
    "font-src 'self' data:",
  ].join("; ");
}

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

export interface PageServer {
  origin: string;
  close(): Promise<void>;
}

async function isFile(path: string): Promise<boolean> {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

// The file for a request path, tried as the shell does: the path, the path
// with ".html", the path's "index.html", then the entry document.
async function resolveFile(root: string, urlPath: string): Promise<string> {
  let decoded: string;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    decoded = "/";
  }
  const relative = normalize(decoded).replace(/^([/\\])+/, "");
  const base = join(root, relative);
  if (base === root || base.startsWith(root + sep)) {
    for (const candidate of [base, `${base}.html`, join(base, "index.html")]) {
      if (await isFile(candidate)) return candidate;
    }
  }
  return join(root, "index.html");
}

export async function servePage(root: string = DIST_DIR, policy: string = releasePolicy()): Promise<PageServer> {
  const server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    if (request.method !== "GET" && request.method !== "HEAD") {
      response.writeHead(405).end();
      return;
    }
    resolveFile(root, path)
      .then(async (file) => {
        const body = await readFile(file);
        const type = CONTENT_TYPES[extname(file)] ?? "application/octet-stream";
        const headers: Record<string, string> = { "Content-Type": type, "Cache-Control": "no-store" };
        if (extname(file) === ".html") headers["Content-Security-Policy"] = policy;
        response.writeHead(200, headers);
        response.end(request.method === "HEAD" ? undefined : body);
      })
      .catch((error: unknown) => {
        response.writeHead(500, { "Content-Type": "text/plain" }).end(String(error));
      });
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve());
  });
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
