// Build-time values compiled into the page. The product site's origin comes
// from VORN_SITE_ORIGIN (the backend build passes the same value it puts into
// the security policy), so images and policy always name the same host. The
// title bar logo's small copy is made from the logo itself (titleLogo.ts).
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

export function pageDefines(origin: string = siteOrigin()): Record<string, string> {
  return { __VORN_SITE_ORIGIN__: JSON.stringify(origin), __VORN_TITLE_LOGO_SRCSET__: JSON.stringify(titleLogoSrcSet()) };
}
