// npm test: the unit tests, then the browser tests against page/dist, which
// is built first when it is missing, older than its sources, or built for
// another product site than VORN_SITE_ORIGIN names.
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const PAGE_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const DIST_DIR = join(PAGE_DIR, "dist");
const DIST_INDEX = join(DIST_DIR, "index.html");
const DEFAULT_SITE_ORIGIN = "https://vornmarch.net";
const SOURCES = [
  "index.html",
  "src",
  "public",
  "build-config.ts",
  "criticalCss.ts",
  "firstFramePlugin.ts",
  "titleLogo.ts",
  "vite.config.ts",
  "tsconfig.json",
  "package.json",
  "package-lock.json",
  // The console's line limit, read by build-config.ts.
  "../src/game/game_log_limit.txt",
];

function newestMtime(path) {
  if (!existsSync(path)) return 0;
  const info = statSync(path);
  if (!info.isDirectory()) return info.mtimeMs;
  return readdirSync(path).reduce((newest, name) => Math.max(newest, newestMtime(join(path, name))), info.mtimeMs);
}

function run(command, args) {
  const result = spawnSync(command, args, { cwd: PAGE_DIR, stdio: "inherit", env: process.env });
  if (result.error) throw result.error;
  if (result.status !== 0) process.exit(result.status ?? 1);
}

// The page's code holds the site origin as a string literal.
function builtForSite() {
  const origin = (process.env.VORN_SITE_ORIGIN ?? "").trim().replace(/\/$/, "") || DEFAULT_SITE_ORIGIN;
  const assets = join(DIST_DIR, "assets");
  if (!existsSync(assets)) return false;
  return readdirSync(assets)
    .filter((name) => name.endsWith(".js"))
    .some((name) => {
      const code = readFileSync(join(assets, name), "utf8");
      return ['"', "'", "`"].some((quote) => code.includes(quote + origin + quote));
    });
}

function distIsCurrent() {
  if (!existsSync(DIST_INDEX)) return false;
  const sources = Math.max(...SOURCES.map((name) => newestMtime(join(PAGE_DIR, name))));
  return statSync(DIST_INDEX).mtimeMs >= sources && builtForSite();
}

if (!process.argv.includes("--e2e-only")) run("npx", ["vitest", "run"]);
if (!distIsCurrent()) run("npm", ["run", "build"]);
run("npx", ["vitest", "run", "--config", "vitest.e2e.config.ts"]);
