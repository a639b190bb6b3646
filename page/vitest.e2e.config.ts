import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    // Generous: a two-core machine runs these browsers side by side.
    testTimeout: 90_000,
    hookTimeout: 60_000,
    // Each file runs its own Chromium; the machine is shared with native builds.
    maxWorkers: Math.max(2, Math.min(4, availableParallelism() - 1)),
  },
});
