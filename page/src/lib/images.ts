// Image addresses. The service sends most of them either whole or as a path on
// the product site; the security policy admits only the product site and the
// skin-texture host besides the page's own files, "data:" and "blob:".

export const SITE_ORIGIN: string = __VORN_SITE_ORIGIN__;
export const SITE_HOST: string = new URL(SITE_ORIGIN).host;

export const SKIN_TEXTURE_ORIGIN = "https://textures.minecraft.net";
export const DEFAULT_SKIN_URL = `${SKIN_TEXTURE_ORIGIN}/texture/1a4af718455d4aab528e7a61f86fa25e6a369d1768dcb13f7df319a713eb810b`;

// A path beginning with "/" lives on the product site; any other non-empty
// text is used as it is; nothing usable gives undefined (no image).
export function siteImageUrl(url: unknown): string | undefined {
  if (typeof url !== "string" || url === "") return undefined;
  return url.startsWith("/") ? SITE_ORIGIN + url : url;
}

// News images follow the site rule as it stands.
export const newsImageUrl = siteImageUrl;

// Skin textures: the site rule, with the default skin when none is given.
export function skinTextureUrl(skinUrl: unknown): string {
  return siteImageUrl(skinUrl) ?? DEFAULT_SKIN_URL;
}

// A CSS url() value for any address: quotes, backslashes and line breaks are
// escaped so that a service-given address can never end the url() early.
export function cssUrl(address: string): string {
  const escaped = address.replace(/["\\\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `);
  return `url("${escaped}")`;
}
