import { defineConfig } from "vitest/config";

import { pageDefines } from "./build-config.ts";

export default defineConfig({
  define: pageDefines(),
  test: {
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    environment: "node",
  },
});
