// The sign-in screen with its one-time-code step.
import { describe, expect, it } from "vitest";

import { usePageHarness, type PageApp } from "./support/harness.ts";
import { PLAYER, keepShot, signedOutScripts } from "./support/launcher.ts";
import { TEXT_TABLES } from "./support/texts.ts";

const harness = usePageHarness();
const { uk } = TEXT_TABLES;
const CODE_REQUIRED = "Login failed (401): 2FA code required";

async function openSignIn(extra: Parameters<typeof signedOutScripts>[0] = {}): Promise<PageApp> {
  const app = await harness.open({ commands: signedOutScripts({ list_packs: { value: [] }, get_system_memory_mb: { value: 8192 }, ...extra }) });
  await app.page.getByRole("button", { name: uk["login.submit"] }).waitFor();
  return app;
}

async function fillAndSend({ page }: PageApp, username: string, password: string) {
  await page.locator("#username").fill(username);
  await page.locator("#password").fill(password);
  await page.getByRole("button", { name: uk["login.submit"] }).click();
}

describe("sign-in", () => {
  it("sends the user name as typed and no code, then opens the dashboard", async () => {
    const app = await openSignIn({ auth_login: { value: PLAYER } });
    const { page, bridge } = app;
    expect(await page.locator("#username").getAttribute("autocomplete")).toBe("username");
    expect(await page.locator("#password").getAttribute("type")).toBe("password");
    expect(await page.locator("#password").getAttribute("autocomplete")).toBe("current-password");
    await keepShot(app, "sign-in");

    await fillAndSend(app, "  Ann  ", "p w");
    await page.getByTestId("dashboard").waitFor();
    expect(await page.getByRole("navigation").getByRole("button", { name: uk["nav.dashboard"] }).getAttribute("aria-current")).toBe("page");
    expect((await bridge.calls("auth_login")).map((call) => call.args)).toEqual([{ username: "  Ann  ", password: "p w" }]);
    expect(await bridge.calls("list_packs")).toHaveLength(1);
  });

  it("refuses empty fields by focusing the first and marking each, so nothing is sent", async () => {
    const app = await openSignIn();
    const { page } = app;
    const focused = () => page.evaluate(() => document.activeElement?.id ?? null);
    const invalid = (id: string) => page.locator(`#${id}`).getAttribute("aria-invalid");

    await page.getByRole("button", { name: uk["login.submit"] }).click();
    expect(await focused()).toBe("username");
    expect([await invalid("username"), await invalid("password")]).toEqual(["true", "true"]);
    expect(await page.locator("#username").evaluate((el) => el.className)).toContain("border-red-500/50");

    await page.locator("#username").fill("Ann");
    expect(await invalid("username")).toBeNull();
    await page.getByRole("button", { name: uk["login.submit"] }).click();
    expect(await focused()).toBe("password");
    expect([await invalid("username"), await invalid("password")]).toEqual([null, "true"]);
    await page.locator("#password").press("Enter");
    expect(await app.bridge.calls("auth_login")).toEqual([]);
    expect(await page.getByRole("alert").count()).toBe(0);
  });

  it("cannot be sent twice while a call is under way", async () => {
    const app = await openSignIn({ auth_login: { hold: true } });
    await fillAndSend(app, "Ann", "pw");
    const submit = app.page.getByRole("button", { name: uk["login.submit"] });
    await app.page.waitForFunction(() => document.querySelector('button[type="submit"]')?.hasAttribute("disabled"), undefined, { polling: 50 });
    expect(await submit.getAttribute("aria-busy")).toBe("true");
    await app.page.locator("#password").press("Enter");
    expect(await app.bridge.calls("auth_login")).toHaveLength(1);
    await app.bridge.reject("auth_login", "Login failed (401): Invalid credentials");
    await app.page.getByRole("alert").filter({ hasText: uk["error.login_failed"] }).waitFor();
    expect(await submit.isEnabled()).toBe(true);
  });

  it("shows each refusal through the error mapping, and never opens the code step for it", async () => {
    const app = await openSignIn({ auth_login: { hold: true } });
    const { page, bridge } = app;
    const alert = page.getByRole("alert");
    const rows: [string, string][] = [
      ["Login failed (401): Invalid credentials", uk["error.login_failed"]],
      ["Login failed (401): 2fa CODE required", uk["error.login_failed"]],
      ["Network error: login failed on all API routes: timeout", uk["error.network"]],
      ["Failed to fetch user profile", uk["error.profile_fetch"]],
      ["Failed to parse user: missing field `uuid`", uk["error.profile_fetch"]],
      ["Something <i>else</i>", "Something <i>else</i>"],
      ["", uk["login.error"]],
    ];
    await page.locator("#username").fill("Ann");
    await page.locator("#password").fill("pw");
    for (const [index, [failure, message]] of rows.entries()) {
      await page.getByRole("button", { name: uk["login.submit"] }).click();
      await bridge.waitForCall("auth_login", index + 1);
      await alert.waitFor({ state: "detached" });
      await bridge.reject("auth_login", failure);
      await alert.waitFor();
      expect(await alert.textContent(), failure).toBe(message);
      expect(await page.locator("#totp").count()).toBe(0);
    }
  });
});

describe("a tall error", () => {
  const LOCKED = "Credential vault save error: Secret Service error: The session wrapping the secret does not exist";
  const LONG = `Store save error: ${"a very long failure text that goes on ".repeat(30)}`;
  it.each([
    ["uk", 900, 600, LOCKED],
    ["ru", 900, 600, LOCKED],
    ["ru", 800, 520, LOCKED],
    ["ru", 800, 520, LONG],
    ["uk", 1280, 720, LONG],
  ] as const)("%s at %i x %i: the message says what to do and the card never covers the captions", async (locale, width, height, failure) => {
    const texts = TEXT_TABLES[locale];
    const app = await harness.open({
      viewport: { width, height },
      storage: { locale },
      commands: signedOutScripts({ auth_login: { error: failure } }),
    });
    const { page } = app;
    await page.locator("#username").fill("Ann");
    await page.locator("#password").fill("pw");
    await page.getByRole("button", { name: texts["login.submit"] }).click();
    const alert = page.getByRole("alert");
    await alert.waitFor();
    expect(await alert.textContent()).toBe(failure === LOCKED ? texts["error.keyring_locked"] : failure);
    await keepShot(app, `sign-in-error-${locale}-${width}x${height}${failure === LONG ? "-long" : ""}`);

    const box = async (locator: ReturnType<typeof page.locator>) => (await locator.boundingBox())!;
    const column = await box(page.getByTestId("login-card-column"));
    const card = await box(page.getByTestId("login-card-column").locator("section"));
    for (const key of ["login.auth_node", "login.secure_session"] as const) {
      const caption = await box(page.getByText(texts[key], { exact: true }));
      // The card is drawn only inside its column, which starts below the captions.
      expect(column.y, key).toBeGreaterThanOrEqual(caption.y + caption.height);
      expect(Math.max(card.y, column.y), key).toBeGreaterThanOrEqual(caption.y + caption.height);
    }
    // What does not fit scrolls in the column, which shows the button and
    // the end of the message once it appears.
    const button = await box(page.getByRole("button", { name: texts["login.submit"] }));
    const message = await box(alert);
    expect(button.y).toBeGreaterThanOrEqual(column.y);
    expect(button.y + button.height).toBeLessThanOrEqual(column.y + column.height + 0.5);
    expect(message.y + message.height).toBeGreaterThan(column.y);
  });
});

describe("the one-time-code step", () => {
  it("opens on the code phrase, keeps digits only, sends the code, and goes back without it", async () => {
    const app = await openSignIn({
      auth_login: [
        { error: CODE_REQUIRED },
        { error: "Login failed (401): Invalid 2FA code" },
        { error: CODE_REQUIRED },
        { error: "Login failed (401): Invalid credentials" },
      ],
    });
    const { page, bridge } = app;
    await fillAndSend(app, "Ann", "secret");

    const code = page.locator("#totp");
    await code.waitFor();
    await page.getByText(uk["login.2fa_subtitle"]).waitFor();
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(await page.locator("#username").count()).toBe(0);
    expect(await code.inputValue()).toBe("");
    expect(await code.getAttribute("autocomplete")).toBe("one-time-code");
    await page.locator('label[for="totp"]').filter({ hasText: uk["login.2fa_code"] }).waitFor();

    await code.pressSequentially("12a-3 4");
    expect(await code.inputValue()).toBe("1234");
    await code.fill("");
    // Inserted at once, as a paste does.
    await code.focus();
    await page.keyboard.insertText("98765432");
    expect(await code.inputValue()).toBe("987654");
    await keepShot(app, "sign-in-code-step");

    await page.getByRole("button", { name: uk["login.submit"] }).click();
    await page.getByRole("alert").filter({ hasText: uk["error.login_failed"] }).waitFor();
    expect(await code.inputValue()).toBe("987654");

    await page.getByRole("button", { name: uk["login.submit"] }).click();
    await bridge.waitForCall("auth_login", 3);
    await page.getByRole("alert").waitFor({ state: "detached" });
    expect(await code.count()).toBe(1);

    await page.getByRole("button", { name: uk["login.back"] }).click();
    await page.locator("#username").waitFor();
    expect(await page.locator("#username").inputValue()).toBe("Ann");
    expect(await page.locator("#password").inputValue()).toBe("secret");
    await page.getByRole("button", { name: uk["login.submit"] }).click();
    await page.getByRole("alert").filter({ hasText: uk["error.login_failed"] }).waitFor();

    expect((await bridge.calls("auth_login")).map((call) => call.args)).toEqual([
      { username: "Ann", password: "secret" },
      { username: "Ann", password: "secret", totpCode: "987654" },
      { username: "Ann", password: "secret", totpCode: "987654" },
      { username: "Ann", password: "secret" },
    ]);
  });

  it("refuses an empty code and signs in with a short one", async () => {
    const app = await openSignIn({ auth_login: [{ error: CODE_REQUIRED }, { value: PLAYER }] });
    await fillAndSend(app, "Ann", "pw");
    await app.page.locator("#totp").waitFor();
    await app.page.getByRole("button", { name: uk["login.submit"] }).click();
    expect(await app.bridge.calls("auth_login")).toHaveLength(1);
    await app.page.locator("#totp").fill("42");
    await app.page.locator("#totp").press("Enter");
    await app.page.getByText(uk["home.no_packs"]).waitFor();
    expect((await app.bridge.calls("auth_login"))[1].args).toEqual({ username: "Ann", password: "pw", totpCode: "42" });
  });
});
