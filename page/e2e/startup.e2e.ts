// The launcher window from boot to the signed-in views: the language choice,
// the stored-player check, the banners, the title bar, the sidebar and the
// sign-out.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { TEXT_TABLES } from "./support/texts.ts";
import { usePageHarness } from "./support/harness.ts";
import {
  INSTALL_STATE,
  PLAYER,
  SETTINGS,
  holdFile,
  pack,
  pauseClock,
  showView,
  signOutFromSettings,
  signedInScripts,
  signedOutScripts,
} from "./support/launcher.ts";

const harness = usePageHarness();
const { uk, ru } = TEXT_TABLES;

const commandsOf = async (bridge: { calls(): Promise<{ command: string }[]> }) => (await bridge.calls()).map((call) => call.command);

describe("start-up", () => {
  it("a fresh install shows the boot splash, then the language choice, and only then checks the stored player", async () => {
    const { page, bridge } = await harness.open({
      commands: signedOutScripts({
        load_settings: { hold: true },
        mark_settings_initialized: { hold: true },
      }),
    });
    await page.getByRole("status").filter({ hasText: "Vornmarch Launcher" }).waitFor();
    await bridge.resolve("load_settings", { ram_mb: null, install_dir: null, has_settings: false });

    await page.getByText("Оберіть мову / Выберите язык").waitFor();
    expect(await page.getByText("VN // FIRST LAUNCH").count()).toBe(1);
    const russian = page.getByRole("button", { name: /Русский/ });
    const ukrainian = page.getByRole("button", { name: /Українська/ });
    expect(await russian.textContent()).toBe("RUРусскийИнтерфейс лаунчера на русскомЯзык можно изменить позже в настройках.");
    expect(await commandsOf(bridge)).toEqual(["load_settings"]);

    await russian.click();
    await page.getByText("Зберігаю вибір / Сохраняю выбор...").waitFor();
    expect(await russian.isDisabled()).toBe(true);
    expect(await ukrainian.isDisabled()).toBe(true);
    expect(await page.evaluate(() => localStorage.getItem("locale"))).toBe("ru");
    expect(await commandsOf(bridge)).toEqual(["load_settings", "mark_settings_initialized"]);

    await bridge.resolve("mark_settings_initialized");
    await page.getByRole("button", { name: ru["login.submit"] }).waitFor();
    expect(await commandsOf(bridge)).toEqual([
      "load_settings",
      "mark_settings_initialized",
      "auth_get_stored_user",
      "check_for_update",
      "get_launcher_install_state",
    ]);
  });

  it.each([
    ["the launcher's code", /\/assets\/mountLauncher-[\w-]+\.js$/],
    ["the language choice's code", /\/assets\/LanguageSetupScreen-[\w-]+\.js$/],
  ])("a language chosen on the first frame before %s is here is taken once it comes", async (_name, held) => {
    let release!: () => void;
    const { page, bridge } = await harness.open({
      startAnswers: { load_settings: { ram_mb: null, install_dir: null, has_settings: false }, has_stored_user: false },
      commands: signedOutScripts({ mark_settings_initialized: { value: null } }),
      beforeLoad: async (page) => {
        release = await holdFile(page, held);
      },
    });
    await page.getByRole("button", { name: /Українська/ }).click();
    expect(await commandsOf(bridge)).toEqual([]);

    release();
    await page.getByRole("button", { name: uk["login.submit"] }).waitFor();
    expect(await bridge.calls("mark_settings_initialized")).toHaveLength(1);
    expect(await page.evaluate(() => localStorage.getItem("locale"))).toBe("uk");
  });

  it.each([
    ["a settings store that cannot be opened (an empty answer)", { value: {} }, { error: "Store error: locked" }],
    ["has_settings false", { value: { ram_mb: 8192, install_dir: "/games", has_settings: false } }, { value: null }],
  ])("%s asks for the language; a failed mark is ignored", async (_name, settings, mark) => {
    const { page, bridge } = await harness.open({ commands: signedOutScripts({ load_settings: settings, mark_settings_initialized: mark }) });
    await page.getByRole("button", { name: /Українська/ }).click();
    await page.getByRole("button", { name: uk["login.submit"] }).waitFor();
    await bridge.waitForCall("get_launcher_install_state");
    expect(await page.evaluate(() => localStorage.getItem("locale"))).toBe("uk");
  });

  it("a failed load_settings skips the language choice and keeps the default memory", async () => {
    const { page, bridge } = await harness.open({
      commands: signedInScripts([pack("a")], { load_settings: { error: "Store error: gone" } }),
    });
    await page.getByTestId("pack-detail").waitFor();
    expect(await page.getByTestId("pack-detail").getByText("3072 MB").count()).toBeGreaterThan(0);
    expect(await bridge.calls("mark_settings_initialized")).toEqual([]);
    expect(await bridge.calls("save_settings")).toEqual([]);
  });

  it("a stored memory of null starts at the default memory, not the minimum", async () => {
    const { page, bridge } = await harness.open({
      commands: signedInScripts([pack("a")], { load_settings: { value: { ram_mb: null, install_dir: null, has_settings: true } } }),
    });
    await page.getByTestId("pack-detail").getByText("3072 MB").first().waitFor();
    expect(await bridge.calls("save_settings")).toEqual([]);
  });

  // Whether the sign-in form has been in the document at any time since the
  // page started.
  const watchForForm = async (page: Page) => {
    await page.addInitScript(() => {
      const seen = { form: false };
      (window as unknown as { formSeen: typeof seen }).formSeen = seen;
      new MutationObserver(() => {
        if (document.getElementById("username")) seen.form = true;
      }).observe(document, { childList: true, subtree: true });
    });
  };
  const formSeen = (page: Page) => page.evaluate(() => (window as unknown as { formSeen: { form: boolean } }).formSeen.form);

  it.each([
    ["the shell said a player is stored", { startAnswers: { load_settings: SETTINGS.value, has_stored_user: true } }],
    ["nothing handed at start", {}],
  ])("%s: the splash stays until the stored session answers, then the dashboard; never the form", async (_name, start) => {
    let releaseLauncher!: () => void;
    const { page, bridge } = await harness.open({
      ...start,
      commands: signedInScripts([pack("a"), pack("b")], { auth_get_stored_user: { hold: true }, list_packs: { hold: true } }),
      beforeLoad: async (page) => {
        await watchForForm(page);
        releaseLauncher = await holdFile(page, /\/assets\/(mountLauncher-[\w-]+\.js|[\w-]+\.css)$/);
      },
    });
    const splash = page.locator("main").getByRole("status").filter({ hasText: "Vornmarch Launcher" });
    // The entry document's own first frame, the launcher's code held back.
    await splash.waitFor();
    releaseLauncher();
    await bridge.waitForCall("get_launcher_install_state");
    expect(await commandsOf(bridge)).toEqual([
      ...("startAnswers" in start ? [] : ["load_settings"]),
      "auth_get_stored_user",
      "check_for_update",
      "get_launcher_install_state",
    ]);
    expect(await splash.count()).toBe(1);
    expect(await page.getByRole("alert").count()).toBe(0);

    await bridge.resolve("auth_get_stored_user", PLAYER);
    await page.getByTestId("dashboard").waitFor();
    expect(await page.getByRole("navigation").getByRole("button", { name: uk["nav.dashboard"] }).getAttribute("aria-current")).toBe("page");
    await splash.waitFor({ state: "detached" });
    expect(await formSeen(page)).toBe(false);
    await showView(page, "nav.home");
    await page.getByText(uk["home.loading_packs"]).waitFor();
    await bridge.resolve("list_packs", [pack("a"), pack("b")]);
    await page.getByTestId("pack-row").nth(1).waitFor();
    expect(await bridge.calls("list_packs")).toHaveLength(1);
  });

  const RETRYING = {
    uk: (attempt: number) => `Лаунчер пробує знову сам: спроба ${attempt}…`,
    ru: (attempt: number) => `Лаунчер пробует снова сам: попытка ${attempt}…`,
  };

  it.each([
    ["uk", "Network error: fetch stored user failed on all API routes: Couldn't connect to server", "error.network"],
    ["ru", "Refresh error: refresh session failed on all API routes: Could not resolve proxy: proxy.test", "error.network"],
    ["uk", "No stored launcher session: the keyring that holds this entry is locked", "error.keyring_locked"],
    ["ru", "No stored launcher session: the Secret Service is not reachable: no bus", "error.keyring_missing"],
  ] as const)("%s, the check failing with %j: the splash says so and asks again until it answers; never the form", async (locale, failure, key) => {
    const texts = TEXT_TABLES[locale];
    const app = await harness.open({
      storage: { locale },
      startAnswers: { load_settings: SETTINGS.value, has_stored_user: true },
      commands: signedInScripts([pack("a")], { auth_get_stored_user: [{ error: failure }, { error: failure }, { hold: true }] }),
      beforeLoad: watchForForm,
    });
    const { page, bridge } = app;
    await page.getByRole("alert").filter({ hasText: texts[key] }).waitFor();
    expect(await page.locator("main").getByRole("status").filter({ hasText: "Vornmarch Launcher" }).count()).toBe(1);
    // It says that it tries again by itself, and which try it is.
    const retrying = page.getByTestId("session-retrying");
    expect(await retrying.textContent()).toBe(RETRYING[locale](2));
    // Asked again on its own: 1 s after the first failure, 2 s after the second.
    await pauseClock(app);
    await app.clock.runFor(1_000);
    await bridge.waitForCall("auth_get_stored_user", 2);
    await retrying.filter({ hasText: RETRYING[locale](3) }).waitFor();
    await app.clock.runFor(2_000);
    await bridge.waitForCall("auth_get_stored_user", 3);
    expect(await page.getByRole("alert").textContent()).toBe(texts[key]);
    expect(await retrying.textContent()).toBe(RETRYING[locale](3));
    expect(await bridge.calls("check_for_update")).toHaveLength(1);
    expect(await bridge.calls("get_launcher_install_state")).toHaveLength(1);

    await bridge.resolve("auth_get_stored_user", PLAYER);
    await app.clock.runFor(1_000);
    await page.getByTestId("dashboard").waitFor();
    expect(await formSeen(page)).toBe(false);
    await app.clock.runFor(30_000);
    expect(await bridge.calls("auth_get_stored_user")).toHaveLength(3);
  });

  it("the banners wait for the screen after the splash", async () => {
    const { page, bridge } = await harness.open({
      startAnswers: { load_settings: SETTINGS.value, has_stored_user: true },
      commands: signedInScripts([pack("a")], {
        auth_get_stored_user: { hold: true },
        check_for_update: { value: { available: true, version: "0.6.0", size: 1234 } },
      }),
    });
    await bridge.waitForCall("check_for_update");
    await bridge.waitForCall("get_launcher_install_state");
    const banner = page.getByRole("region", { name: uk["app.launcher_update"] });
    await page.locator("main").getByRole("status").filter({ hasText: "Vornmarch Launcher" }).waitFor();
    expect(await banner.count()).toBe(0);
    await bridge.resolve("auth_get_stored_user", PLAYER);
    await banner.getByText(uk["update.available"].replace("{0}", "0.6.0")).waitFor();
    await page.getByTestId("dashboard").waitFor();
  });

  it.each([
    ["Not logged in"],
    ["Session expired. Please log in again."],
    ["No stored launcher session: No matching entry found in secure storage"],
    ["Invalid stored user: missing field `uuid`"],
  ])("the check saying nobody is signed in (%s) shows the sign-in form without a message, and asks no more", async (refusal) => {
    const app = await harness.open({
      startAnswers: { load_settings: SETTINGS.value, has_stored_user: true },
      commands: signedOutScripts({ auth_get_stored_user: { error: refusal } }),
    });
    await app.page.getByRole("button", { name: uk["login.submit"] }).waitFor();
    expect(await app.page.getByRole("alert").count()).toBe(0);
    expect(await app.bridge.calls("list_packs")).toEqual([]);
    await pauseClock(app);
    await app.clock.runFor(30_000);
    expect(await app.bridge.calls("auth_get_stored_user")).toHaveLength(1);
  });
});

describe("the pack list", () => {
  it("LAUNCHER_OUTDATED shows the outdated notice without a retry", async () => {
    const { page } = await harness.open({ commands: signedInScripts([], { list_packs: { error: "LAUNCHER_OUTDATED" } }) });
    await showView(page, "nav.home");
    await page.getByText(uk["home.launcher_outdated"]).waitFor();
    expect(await page.getByText("⬆️").count()).toBe(1);
    expect(await page.getByRole("button", { name: uk["home.retry"] }).count()).toBe(0);
  });

  it("another failure shows its text with a retry that asks again", async () => {
    const { page, bridge } = await harness.open({
      commands: signedInScripts([], { list_packs: [{ error: "list packs failed (500): <b>oops</b>" }, { hold: true }] }),
    });
    await showView(page, "nav.home");
    await page.getByText("list packs failed (500): <b>oops</b>").waitFor();
    await page.getByRole("button", { name: uk["home.retry"] }).click();
    await page.getByText(uk["home.loading_packs"]).waitFor();
    expect(await bridge.calls("list_packs")).toHaveLength(2);
    await bridge.resolve("list_packs", []);
    await page.getByText(uk["home.no_packs"]).waitFor();
  });
});

describe("the banners", () => {
  it("an available update shows the banner, disables play and hides the launch-file notice", async () => {
    const { page, bridge } = await harness.open({
      commands: signedInScripts([pack("a")], {
        check_for_update: { value: { available: true, version: "0.6.0", size: 1234 } },
        get_launcher_install_state: { value: { ...INSTALL_STATE, running_from_update_dir: true } },
        open_launcher_download: [{ error: "Windows could not open the official download URL" }, { value: null }],
      }),
    });
    const banner = page.getByRole("region", { name: uk["app.launcher_update"] });
    await banner.getByText(uk["update.available"].replace("{0}", "0.6.0")).waitFor();
    await bridge.waitForCall("get_launcher_install_state");
    expect(await page.getByRole("region", { name: uk["update.launch_file_notice"] }).count()).toBe(0);

    await showView(page, "nav.home");
    await page.getByTestId("pack-detail").waitFor();
    const detailButton = page.getByTestId("pack-detail").getByRole("button", { name: uk["home.update_required"] });
    expect(await detailButton.isDisabled()).toBe(true);
    expect(await page.getByTestId("pack-row").getByRole("button", { name: uk["home.update_required"] }).isDisabled()).toBe(true);

    await banner.getByRole("button", { name: uk["update.install"] }).click();
    await banner.getByText("Windows could not open the official download URL").waitFor();
    await banner.getByRole("button", { name: uk["update.install"] }).click();
    await bridge.waitForCall("open_launcher_download", 2);
    await banner.getByText("Windows could not open the official download URL").waitFor({ state: "detached" });
  });

  it("the launch-file notice copies the download link and reads so for 1.8 seconds", async () => {
    const app = await harness.open({
      commands: signedOutScripts({ get_launcher_install_state: { value: { ...INSTALL_STATE, running_from_update_dir: true } } }),
    });
    const { page, context, clock } = app;
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: harness.origin() });
    const notice = page.getByRole("region", { name: uk["update.launch_file_notice"] });
    await notice.getByText(uk["update.launch_file_hint"].replace("{0}", "0.5.4")).waitFor();

    // Paused from here to the end: the clock moves only with runFor.
    await pauseClock(app);
    await notice.getByRole("button", { name: uk["update.copy_download_link"] }).click();
    await notice.getByRole("button", { name: uk["update.link_copied"] }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(INSTALL_STATE.official_download_url);
    await clock.runFor(1_700);
    expect(await notice.getByRole("button", { name: uk["update.link_copied"] }).count()).toBe(1);
    await clock.runFor(200);
    await notice.getByRole("button", { name: uk["update.copy_download_link"] }).waitFor();
  });

  it("a notice dismissed under another version shows; after later it stays away for this version", async () => {
    const { page, bridge } = await harness.open({
      storage: { "launcher_file_notice_0.5.3": "dismissed" },
      commands: signedOutScripts({ get_launcher_install_state: { value: { ...INSTALL_STATE, running_from_update_dir: true } } }),
    });
    const notice = page.getByRole("region", { name: uk["update.launch_file_notice"] });
    await notice.getByRole("button", { name: uk["update.later"] }).click();
    await notice.waitFor({ state: "detached" });
    expect(await page.evaluate(() => localStorage.getItem("launcher_file_notice_0.5.4"))).toBe("dismissed");

    await page.reload();
    await bridge.waitForCall("get_launcher_install_state");
    await page.getByRole("button", { name: uk["login.submit"] }).waitFor();
    expect(await notice.count()).toBe(0);
  });
});

describe("the title bar", () => {
  it("drags the window from the bar and its left group, and its buttons run the window operations", async () => {
    const { page, bridge } = await harness.open({ commands: signedOutScripts() });
    await page.getByRole("button", { name: uk["login.submit"] }).waitFor();
    const bar = page.locator("header").first();
    const marked = await bar.evaluate((header) => {
      const group = header.firstElementChild!;
      return [header, group, ...Array.from(group.children)].map((el) => el.hasAttribute("data-vorn-drag-region"));
    });
    expect(marked).toEqual([true, true, true, true, true]);
    expect(await bar.evaluate((header) => header.getBoundingClientRect().height)).toBe(40);
    expect(await bar.locator("button[data-vorn-drag-region]").count()).toBe(0);
    expect(await bar.textContent()).toContain(uk["app.control_node"]);
    expect(await bar.textContent()).toContain("Vornmarch Launcher");
    // The logo at 24 px, drawn from its small copy rather than the 1024 px file.
    const logo = bar.locator("img");
    expect(await logo.getAttribute("src")).toBe("/logo.png");
    await page.waitForFunction(() => document.querySelector<HTMLImageElement>("header img")!.complete);
    expect(
      await logo.evaluate((img: HTMLImageElement) => [img.currentSrc.slice(0, 22), img.width, img.height]),
    ).toEqual(["data:image/png;base64,", 24, 24]);

    for (const [label, operation] of [
      [uk["app.window_minimize"], "plugin:window|minimize"],
      [uk["app.window_maximize"], "plugin:window|toggle_maximize"],
      [uk["app.window_close"], "plugin:window|close"],
    ]) {
      const button = bar.getByRole("button", { name: label, exact: true });
      expect(await button.evaluate((el) => [el.getBoundingClientRect().width, el.getBoundingClientRect().height])).toEqual([32, 28]);
      await button.click();
      await bridge.waitForCall(operation);
    }
  });
});

describe("the signed-in views", () => {
  it("the sidebar expands over the views with a shade, shows the player and collapses on navigation or on the shade", async () => {
    const { page } = await harness.open({ commands: signedInScripts([pack("a")]) });
    await page.getByTestId("dashboard").waitFor();
    const nav = page.getByRole("navigation");
    expect(await nav.evaluate((el) => el.getBoundingClientRect().width)).toBe(56);
    expect(await nav.getByRole("button", { name: uk["nav.dashboard"] }).getAttribute("aria-current")).toBe("page");
    expect(await nav.getByRole("button", { name: uk["nav.home"] }).getAttribute("aria-current")).toBeNull();
    expect(await nav.getByText(PLAYER.username).count()).toBe(0);
    expect(await nav.getByRole("img", { name: "Ann" }).count()).toBe(1);

    const toggle = nav.getByRole("button", { name: "Vornmarch" });
    await toggle.click();
    await page.getByTestId("sidebar-shade").waitFor();
    await page.waitForFunction(() => document.querySelector("nav")!.getBoundingClientRect().width === 200, undefined, { polling: 50 });
    await nav.getByText(PLAYER.username).waitFor();
    await nav.getByText(PLAYER.role).waitFor();
    await page.getByTestId("sidebar-shade").click({ position: { x: 600, y: 300 } });
    await page.getByTestId("sidebar-shade").waitFor({ state: "detached" });
    await page.waitForFunction(() => document.querySelector("nav")!.getBoundingClientRect().width === 56, undefined, { polling: 50 });

    await toggle.click();
    await nav.getByText(uk["nav.home"]).waitFor();
    await nav.getByRole("button", { name: uk["nav.home"] }).click();
    await page.getByTestId("sidebar-shade").waitFor({ state: "detached" });
    await page.waitForFunction(() => document.querySelector("nav")!.getBoundingClientRect().width === 56, undefined, { polling: 50 });
    expect(await nav.getByRole("button", { name: uk["nav.home"] }).getAttribute("aria-current")).toBe("page");
  });

  it("sign-out clears the pack list and the finished launch, and ignores a failed auth_logout", async () => {
    const { page, bridge } = await harness.open({
      storage: { show_download_log: "true" },
      commands: signedInScripts([pack("old")], {
        auth_logout: { error: "Store save error: disk full" },
        auth_login: { value: { ...PLAYER, username: "Bob" } },
        list_packs: [{ value: [pack("old")] }, { hold: true }],
        check_java: { error: "Network error: down" },
      }),
    });
    await showView(page, "nav.home");
    await page.getByTestId("pack-detail").getByRole("button", { name: uk["home.play"] }).click();
    await page.getByTestId("launch-error").waitFor();

    await signOutFromSettings(page);
    await page.getByRole("button", { name: uk["login.submit"] }).waitFor();
    await bridge.waitForCall("auth_logout");

    await page.locator("#username").fill("Bob");
    await page.locator("#password").fill("pw");
    await page.getByRole("button", { name: uk["login.submit"] }).click();
    await showView(page, "nav.home");
    await page.getByText(uk["home.loading_packs"]).waitFor();
    expect(await page.getByText("Pack old").count()).toBe(0);
    await bridge.resolve("list_packs", [pack("new")]);
    await page.getByTestId("pack-detail").getByText("Pack new").waitFor();
    expect(await page.getByTestId("launch-error").count()).toBe(0);
    expect(await page.getByTestId("launch-log").count()).toBe(0);
  });

  it("a game that runs keeps play disabled across a sign-out and the next sign-in", async () => {
    const { page, bridge } = await harness.open({
      commands: signedInScripts([pack("a")], {
        check_java: { value: true },
        download_pack: { value: null },
        launch_game: { value: null },
        auth_logout: { value: null },
        auth_login: { value: PLAYER },
        list_packs: [{ value: [pack("a")] }, { hold: true }],
      }),
    });
    await showView(page, "nav.home");
    const detail = page.getByTestId("pack-detail");
    await detail.getByRole("button", { name: uk["home.play"] }).click();
    await bridge.waitForCall("launch_game");
    await bridge.emit("launch:status", { status: "running" });
    await detail.getByRole("button", { name: uk["game_log.open"] }).waitFor();

    await signOutFromSettings(page);
    await page.locator("#username").fill("Ann");
    await page.locator("#password").fill("pw");
    await page.getByRole("button", { name: uk["login.submit"] }).click();
    await bridge.resolve("list_packs", [pack("a"), pack("b")]);
    await showView(page, "nav.home");

    await page.getByTestId("pack-row").nth(1).waitFor();
    const rowPlay = page.getByTestId("pack-row").nth(1).getByRole("button", { name: uk["home.play"] });
    expect(await rowPlay.isDisabled()).toBe(true);
    expect(await page.getByRole("progressbar").count()).toBe(1);

    expect(await bridge.emit("launch:status", { status: "stopped" })).toBe(1);
    await page.getByRole("progressbar").waitFor({ state: "detached" });
    expect(await rowPlay.isEnabled()).toBe(true);
    expect(await bridge.calls("check_java")).toHaveLength(1);
  });
});
