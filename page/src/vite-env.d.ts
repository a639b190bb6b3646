/// <reference types="vite/client" />

// Set by the build from VORN_SITE_ORIGIN (see build-config.ts).
declare const __VORN_SITE_ORIGIN__: string;
