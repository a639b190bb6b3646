// The page's build-time site origin, for test modules that import page
// sources outside Vite's build (the texts name the product site).
import { siteOrigin } from "../../build-config.ts";

(globalThis as { __VORN_SITE_ORIGIN__?: string }).__VORN_SITE_ORIGIN__ = siteOrigin();
