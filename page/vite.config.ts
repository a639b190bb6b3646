import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

import { DEV_SERVER_HOST, DEV_SERVER_PORT, pageDefines } from "./build-config.ts";
import { firstFramePlugin } from "./firstFramePlugin.ts";

export default defineConfig({
  plugins: [react(), tailwindcss(), firstFramePlugin()],
  define: pageDefines(),
  clearScreen: false,
  server: { host: DEV_SERVER_HOST, port: DEV_SERVER_PORT, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    // The webview supports module preloading natively; the polyfill would only add code.
    modulePreload: { polyfill: false },
  },
});
