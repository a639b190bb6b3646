// Build-time values compiled into the page. The product site's origin comes
// from VORN_SITE_ORIGIN (the backend build passes the same value it puts into
// the security policy), so images and policy always name the same host. The
// title bar logo's small copy is made from the logo itself (titleLogo.ts).
// The console's line limit is the backend's own: both builds read it from
// one file.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

import { titleLogoSrcSet } from "./titleLogo.ts";

export const DEFAULT_SITE_ORIGIN = "https://vornmarch.net";

// Development server of `npm run dev`; the built page never refers to it.
export const DEV_SERVER_HOST = "127.0.0.1";
export const DEV_SERVER_PORT = 1420;

export function siteOrigin(raw: string | undefined = process.env.VORN_SITE_ORIGIN): string {
  const text = raw === undefined || raw.trim() === "" ? DEFAULT_SITE_ORIGIN : raw.trim();
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw new Error(`VORN_SITE_ORIGIN is not an address: ${text}`);
  }
  const bare = text.endsWith("/") ? text.slice(0, -1) : text;
  if ((url.protocol !== "https:" && url.protocol !== "http:") || bare !== url.origin) {
    throw new Error(`VORN_SITE_ORIGIN must be a scheme and host without a path: ${text}`);
  }
  return url.origin;
}

const GAME_LOG_LIMIT_FILE = fileURLToPath(new URL("../src/game/game_log_limit.txt", import.meta.url));

// The one line of the file that is a number; the others are its comment.
export function gameLogLimit(text: string = readFileSync(GAME_LOG_LIMIT_FILE, "utf8")): number {
  const numbers = text.split("\n").filter((line) => /^[0-9]+$/.test(line.trim()));
  const limit = numbers.length === 1 ? Number(numbers[0].trim()) : NaN;
  if (!Number.isSafeInteger(limit) || limit < 1) throw new Error(`the game line limit file holds no one number: ${text}`);
  return limit;
}

export function pageDefines(origin: string = siteOrigin()): Record<string, string> {
  return {
    __VORN_SITE_ORIGIN__: JSON.stringify(origin),
    __VORN_TITLE_LOGO_SRCSET__: JSON.stringify(titleLogoSrcSet()),
    __VORN_GAME_LOG_LIMIT__: JSON.stringify(gameLogLimit()),
  };
}
