/// <reference types="vite/client" />

// Set by the build from VORN_SITE_ORIGIN (see build-config.ts).
declare const __VORN_SITE_ORIGIN__: string;
// The title bar logo's source set: its small copy as a "data:" address (see titleLogo.ts).
declare const __VORN_TITLE_LOGO_SRCSET__: string;
// The console's line limit, the backend's own (see build-config.ts).
declare const __VORN_GAME_LOG_LIMIT__: number;
