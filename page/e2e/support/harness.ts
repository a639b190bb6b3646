// Browser tests of the built page: Debian's Chromium driven by playwright-core,
// the page served on loopback with the release security policy, and the
// shell's channel replaced by the fake bridge. Every test fails when the page
// logs a console error, throws, violates the policy, reaches past loopback,
// calls a command nobody scripted, or sends an undefined argument member.
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium, type Browser, type BrowserContext, type Clock, type Page } from "playwright-core";
import { afterAll, beforeAll, onTestFinished } from "vitest";

import { siteOrigin } from "../../build-config.ts";
import { PAGE_DIR } from "./paths.ts";
import { SITE_IMAGE_PNG, SKIN_PNG } from "./png.ts";
import { SKIN_TEXTURE_ORIGIN, servePage, type PageServer } from "./server.ts";

export const CHROMIUM_PATH = process.env.VORN_CHROMIUM ?? "/usr/bin/chromium";
export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  // No name outside loopback resolves, so not even a DNS query leaves the machine.
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost",
];

const FAKE_BRIDGE_SOURCE = readFileSync(fileURLToPath(new URL("./fake-bridge.js", import.meta.url)), "utf8");

// One scripted answer of a command.
export type Answer =
  | { value: unknown; delayMs?: number }
  | { error: string; delayMs?: number }
  | { hold: true };

export interface OpenOptions {
  // The window label the channel reports; null leaves the label out.
  label?: string | null;
  // The answers the channel hands at document start, by command name.
  startAnswers?: Record<string, unknown>;
  // Answers by command name; a list is used in turn, its last entry repeating.
  commands?: Record<string, Answer | Answer[]>;
  // Page storage before the page loads, or "refused" for storage that throws.
  storage?: Record<string, string> | "refused";
  // Unscripted commands then reject without failing the test.
  allowUnscripted?: boolean;
  // The fake clock's start; it runs in real time until paused (see README).
  clockStart?: number | string | Date;
  viewport?: { width: number; height: number };
  locale?: string;
  timezoneId?: string;
  path?: string;
  // Runs on the new page before it loads (to route some of its requests);
  // `open` then waits for the document to be read, not for its load event.
  beforeLoad?(page: Page): Promise<void>;
}

export interface RecordedCall {
  id: number;
  command: string;
  args: Record<string, unknown>;
}

export interface ExternalRequest {
  url: string;
  answered: boolean;
}

export interface BridgeControl {
  calls(command?: string): Promise<RecordedCall[]>;
  held(command?: string): Promise<RecordedCall[]>;
  // Waits until the command has been called `count` times in all.
  waitForCall(command: string, count?: number): Promise<RecordedCall>;
  // Waits for a held call of the command and settles the oldest one.
  resolve(command: string, value?: unknown): Promise<void>;
  reject(command: string, error: string): Promise<void>;
  script(command: string, answer: Answer | Answer[]): Promise<void>;
  emit(event: string, payload: unknown): Promise<number>;
  listenerCount(event: string): Promise<number>;
  storageReads(): Promise<string[]>;
}

export interface PageApp {
  page: Page;
  context: BrowserContext;
  bridge: BridgeControl;
  clock: Clock;
  // Requests the page made past loopback (image hosts are answered with
  // generated images, anything else is blocked and counts as a problem).
  externalRequests(): ExternalRequest[];
  problems(): Promise<string[]>;
  clearProblems(): Promise<void>;
}

export const DEFAULT_CLOCK_START = "2026-03-02T10:00:00+02:00";

// Screenshots of failed tests, for a look at what the page showed.
export const FAILURE_SHOT_DIR = join(PAGE_DIR, "..", "test-artifacts", "page");

async function saveFailureShot(page: Page, testName: string): Promise<void> {
  try {
    mkdirSync(FAILURE_SHOT_DIR, { recursive: true });
    const name = testName.replace(/[^\w.-]+/g, "_").slice(0, 120);
    await page.screenshot({ path: join(FAILURE_SHOT_DIR, `${name}.png`) });
  } catch {
    // A page that crashed has nothing to show.
  }
}

function isLoopback(url: URL): boolean {
  return url.hostname === "127.0.0.1" || url.hostname === "localhost" || url.hostname === "[::1]";
}

// Starts the page server and the browser for the tests of one file and stops
// them after the last one.
export function usePageHarness(): { open(options?: OpenOptions): Promise<PageApp>; origin(): string } {
  let server: PageServer | undefined;
  let browser: Browser | undefined;

  beforeAll(async () => {
    server = await servePage();
    browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  async function open(options: OpenOptions = {}): Promise<PageApp> {
    if (!server || !browser) throw new Error("usePageHarness: open() called outside a test");
    const context = await browser.newContext({
      viewport: options.viewport ?? { width: 900, height: 600 },
      locale: options.locale ?? "uk-UA",
      timezoneId: options.timezoneId ?? "Europe/Kyiv",
      serviceWorkers: "block",
    });
    const outsideProblems: string[] = [];
    const external: ExternalRequest[] = [];
    const site = new URL(siteOrigin()).origin;

    await context.route(
      (url) => !isLoopback(url),
      async (route) => {
        const url = new URL(route.request().url());
        const image = url.origin === SKIN_TEXTURE_ORIGIN ? SKIN_PNG : url.origin === site ? SITE_IMAGE_PNG : null;
        external.push({ url: url.href, answered: image !== null });
        if (image) {
          await route.fulfill({ status: 200, contentType: "image/png", body: image });
        } else {
          outsideProblems.push(`request past loopback blocked: ${url.href}`);
          await route.abort("blockedbyclient");
        }
      },
    );

    await context.clock.install({ time: options.clockStart ?? DEFAULT_CLOCK_START });
    const config = {
      label: options.label === undefined ? "main" : options.label,
      commands: options.commands ?? {},
      storage: options.storage,
      startAnswers: options.startAnswers,
      allowUnscripted: options.allowUnscripted ?? false,
    };
    await context.addInitScript({ content: `${FAKE_BRIDGE_SOURCE}(${JSON.stringify(config)});` });

    const page = await context.newPage();
    page.on("console", (message) => {
      if (message.type() === "error") outsideProblems.push(`console error: ${message.text()}`);
    });
    page.on("pageerror", (error) => outsideProblems.push(`page error: ${error.message}`));

    const fake = <T>(fn: string, ...args: unknown[]): Promise<T> =>
      page.evaluate(
        ([name, rest]) => {
          const target = (window as unknown as { __VORN_FAKE__: Record<string, (...a: unknown[]) => unknown> })
            .__VORN_FAKE__;
          return target[name as string](...(rest as unknown[])) as T;
        },
        [fn, args] as const,
      );

    const bridge: BridgeControl = {
      async calls(command) {
        const all = await fake<RecordedCall[]>("calls");
        return command === undefined ? all : all.filter((call) => call.command === command);
      },
      async held(command) {
        const all = await fake<RecordedCall[]>("held");
        return command === undefined ? all : all.filter((call) => call.command === command);
      },
      async waitForCall(command, count = 1) {
        const handle = await page.waitForFunction(
          ([name, wanted]) => {
            const calls = (window as unknown as { __VORN_FAKE__: { calls(): RecordedCall[] } }).__VORN_FAKE__
              .calls()
              .filter((call) => call.command === name);
            return calls.length >= (wanted as number) ? calls[(wanted as number) - 1] : false;
          },
          [command, count] as const,
          { polling: 20 },
        );
        return (await handle.jsonValue()) as RecordedCall;
      },
      async resolve(command, value = null) {
        await page.waitForFunction(
          (name) =>
            (window as unknown as { __VORN_FAKE__: { held(): RecordedCall[] } }).__VORN_FAKE__
              .held()
              .some((call) => call.command === name),
          command,
          { polling: 20 },
        );
        await fake("settle", command, { value });
      },
      async reject(command, error) {
        await page.waitForFunction(
          (name) =>
            (window as unknown as { __VORN_FAKE__: { held(): RecordedCall[] } }).__VORN_FAKE__
              .held()
              .some((call) => call.command === name),
          command,
          { polling: 20 },
        );
        await fake("settle", command, { error });
      },
      script: (command, answer) => fake("script", command, answer),
      emit: (event, payload) => fake<number>("emit", event, payload),
      listenerCount: (event) => fake<number>("listenerCount", event),
      storageReads: () => fake<string[]>("storageReads"),
    };

    const app: PageApp = {
      page,
      context,
      bridge,
      clock: context.clock,
      externalRequests: () => external.slice(),
      async problems() {
        let inside: string[] = [];
        try {
          const [protocol, violations] = await Promise.all([
            fake<string[]>("problems"),
            fake<{ directive: string; blockedURI: string }[]>("violations"),
          ]);
          inside = [
            ...protocol.map((text) => `fake bridge: ${text}`),
            ...violations.map((v) => `security policy violation: ${v.directive} blocked ${v.blockedURI}`),
          ];
        } catch (error) {
          inside = [`the page could not be asked for its problems: ${String(error)}`];
        }
        return [...outsideProblems, ...inside];
      },
      async clearProblems() {
        outsideProblems.length = 0;
        await fake("clearProblems");
      },
    };

    onTestFinished(async ({ task }) => {
      const problems = await app.problems();
      if (task.result?.state === "fail" || problems.length > 0) await saveFailureShot(page, task.name);
      await context.close();
      if (problems.length > 0) throw new Error(`the page reported problems:\n  ${problems.join("\n  ")}`);
    });

    await options.beforeLoad?.(page);
    await page.goto(server.origin + (options.path ?? "/"), { waitUntil: options.beforeLoad ? "domcontentloaded" : "load" });
    return app;
  }

  return {
    open,
    origin: () => {
      if (!server) throw new Error("usePageHarness: no server outside a test");
      return server.origin;
    },
  };
}
