import { describe, expect, it } from "vitest";

import { SITE_HOST } from "../../src/lib/images";
import { TEXT_TABLES, type TextKey } from "../../src/i18n/tables";
import { COUNTED_KEYS, PLURAL_FORMS, translateCount } from "../../src/i18n/plurals";
import { formatErrorWith, translate } from "../../src/i18n/translate";

const { uk, ru } = TEXT_TABLES;

describe("text tables", () => {
  it("holds uk then ru", () => {
    expect(Object.keys(TEXT_TABLES)).toEqual(["uk", "ru"]);
  });

  it("has the same keys in the same order in both languages", () => {
    expect(Object.keys(ru)).toEqual(Object.keys(uk));
  });

  it("has every area with its number of keys", () => {
    const areas: Record<string, number> = {};
    for (const key of Object.keys(uk)) {
      expect(key).toMatch(/^[a-z_]+\.[a-z0-9_]+$/);
      const area = key.split(".")[0];
      areas[area] = (areas[area] ?? 0) + 1;
    }
    expect(areas).toEqual({
      nav: 4,
      friends: 7,
      dashboard: 21,
      notifications: 7,
      login: 16,
      home: 53,
      update: 8,
      settings: 83,
      game_log: 10,
      app: 7,
      overlay: 40,
      error: 16,
    });
    expect(Object.keys(uk)).toHaveLength(272);
  });

  it("has the same placeholders for a key in both languages, and no empty text", () => {
    const placeholders = (text: string) => (text.match(/\{\d+\}/g) ?? []).sort();
    for (const key of Object.keys(uk) as TextKey[]) {
      expect(uk[key].length, key).toBeGreaterThan(0);
      expect(ru[key].length, key).toBeGreaterThan(0);
      expect(placeholders(ru[key]), key).toEqual(placeholders(uk[key]));
    }
  });

  it("names the product site in the outdated-launcher notice", () => {
    expect(uk["home.launcher_outdated"]).toBe(`Ваш лаунчер застарів. Завантажте нову версію з сайту ${SITE_HOST}`);
    expect(ru["home.launcher_outdated"]).toBe(`Ваш лаунчер устарел. Скачайте новую версию с сайта ${SITE_HOST}`);
  });
});

describe("translate", () => {
  it.each([
    [uk, "dashboard.hours", [5], "5 год"],
    [ru, "dashboard.hours", [5], "5 ч"],
    [uk, "friends.playing", ["Skyblock"], "Грає: Skyblock"],
    [uk, "home.download_progress", [3, 10, "mods/a.jar"], "Завантаження файлів (3/10): mods/a.jar"],
    [uk, "home.download_progress", [3, 10], "Завантаження файлів (3/10): {2}"],
    [ru, "overlay.online_summary", [2, 5, "surplus"], "2 из 5 онлайн"],
    [uk, "home.play", [], "ГРАТИ"],
    [uk, "overlay.cases_chance", [12.5], "12.5%"],
    [uk, "no.such_key", [1], "no.such_key"],
    [ru, "no.such_key", [], "no.such_key"],
    // arguments are text: never read as replacement patterns or as placeholders
    [uk, "friends.playing", ["$& $1 $$"], "Грає: $& $1 $$"],
    [uk, "home.download_progress", ["{1}", "{2}", "x"], "Завантаження файлів ({1}/{2}): x"],
    [uk, "home.removed", [null], "Видалено: null"],
  ] as const)("%#: %s with %j", (table, key, args, expected) => {
    expect(translate(table, key, args)).toBe(expected);
  });

  it("fills a repeated placeholder at its first occurrence only", () => {
    const table = { ...uk, "test.twice": "{0} і {0}" } as typeof uk;
    expect(translate(table, "test.twice", ["A"])).toBe("A і {0}");
  });
});

describe("formatErrorWith", () => {
  const cases: [string, unknown, TextKey, string][] = [
    ["network", "Network error: list packs failed on all API routes: timeout", "login.error", uk["error.network"]],
    ["network before login", "Network error: Login failed (500): busy", "login.error", uk["error.network"]],
    ["gateway cause", "check launcher update returned HTTP 502", "update.error", uk["error.network"]],
    ["download cause", "Download failed for mods/a.jar after 3 attempts: Download error for mods/a.jar: reset", "home.error_occurred", uk["error.network"]],
    ["http cause", "Download failed for a after 3 attempts: HTTP 404 for https://x/a", "home.error_occurred", uk["error.network"]],
    ["launch route", "No stable launcher route is available: primary network error: refused", "home.error_occurred", uk["error.network"]],
    ["login detail with HTTP", "Login failed (401): HTTP basic auth refused", "login.error", uk["error.network"]],
    ["login", "Login failed (401): Invalid credentials", "login.error", uk["error.login_failed"]],
    ["profile", "Failed to fetch user profile", "login.error", uk["error.profile_fetch"]],
    ["profile parse", "Failed to parse user: missing field `uuid`", "login.error", uk["error.profile_fetch"]],
    ["session", "Session expired. Please log in again.", "home.error_occurred", uk["error.session_expired"]],
    ["refresh", "Failed to refresh token. Please re-login.", "home.error_occurred", uk["error.session_expired"]],
    ["not logged in", "Not logged in", "home.error_occurred", uk["error.not_logged_in"]],
    ["uk sign in", "Увійдіть в акаунт.", "home.error_occurred", uk["error.not_logged_in"]],
    ["ru sign in", "Войдите в аккаунт.", "home.error_occurred", uk["error.not_logged_in"]],
    ["email uk", "Підтвердіть email перед запуском гри.", "home.error_occurred", uk["error.email_unverified"]],
    ["email en", "Email not verified", "home.error_occurred", uk["error.email_unverified"]],
    ["java en", "Java 21 not found. Please download it in Settings.", "home.error_occurred", uk["error.java_missing"]],
    ["java ru", "Java не найдена. Запустите загрузку Java.", "home.error_occurred", uk["error.java_missing"]],
    ["authlib not java", "authlib-injector.jar not found in pack files. Add it through admin panel.", "home.error_occurred", uk["error.authlib_missing"]],
    ["authlib missing", "authlib-injector.jar missing. Please run the download first.", "home.error_occurred", uk["error.authlib_missing"]],
    ["no game", "No game process running", "home.error_occurred", uk["error.no_game_process"]],
    ["a picked folder the shell refused", "The chosen path cannot be used: its name is not UTF-8 text", "settings.save_error", uk["error.picked_folder_not_text"]],
    ["renewal that reached no base", "Refresh error: refresh session failed on all API routes: connect refused", "login.error", uk["error.network"]],
    // The credential store's failures, as the backend words them.
    ...[
      "Credential vault save error: Secret Service error: The session wrapping the secret does not exist",
      "Credential vault save error: Secret Service error: Cannot create an item in a locked collection",
      "No stored launcher session: the keyring that holds this entry is locked",
      "Credential vault delete error: the keyring that holds this entry is locked",
      "No stored launcher session: the Secret Service did not answer within 25000 ms",
      "Credential vault save error for device_signing_key_v1: Secret Service error: Prompt dismissed",
    ].map((text, i): [string, unknown, TextKey, string] => [`keyring locked ${i}`, text, "login.error", uk["error.keyring_locked"]]),
    ...[
      "Credential vault save error: the Secret Service is not reachable: The name org.freedesktop.secrets was not provided by any .service files",
      "No stored launcher session: the Secret Service is not reachable: Cannot autolaunch D-Bus without X11 $DISPLAY",
      "Credential vault error: no credential store is available",
    ].map((text, i): [string, unknown, TextKey, string] => [`keyring missing ${i}`, text, "login.error", uk["error.keyring_missing"]]),
    ["no stored tokens is no keyring failure", "No stored launcher session: No matching entry found in secure storage", "login.error", "No stored launcher session: No matching entry found in secure storage"],
    ["proxy refusal", "Network error: login failed on all API routes: proxy refused the request: 10.0.0.1:3128 asks for credentials (407)", "login.error", uk["error.proxy_refused"]],
    ["proxy refusal of a file", "Download failed for mods/a.jar after 4 attempts: Download error for mods/a.jar: proxy refused the request: p:3128 asks for credentials (407)", "home.error_occurred", uk["error.proxy_refused"]],
    ["proxy down", "Network error: fetch stored user failed on all API routes: proxy cannot be reached: 127.0.0.1:3128: Failed to connect to 127.0.0.1 port 3128 after 0 ms: Couldn't connect to server", "home.error_occurred", uk["error.proxy_unreachable"]],
    ["proxy only in a file name", "Download failed for mods/proxy.jar after 4 attempts: HTTP 404 for mods/proxy.jar", "home.error_occurred", uk["error.network"]],
    // A refused JVM option quotes the pack's text, whatever words it holds.
    ...[
      "Refused JVM option from the pack: -XX:OnOutOfMemoryError=id > $HOME/marker (it would make Java run a command)",
      "Refused JVM option from the pack: -javaagent:/tmp/authlib-injector.jar (it would load code from outside the pack's listed files)",
      "Refused JVM option from the pack: -Djava.library.path=/x/not found (it would load code from outside the pack's listed files)",
      "Refused JVM option from the pack: -Xlog:gc:file=/tmp/http log (it would write files outside the instance folder)",
    ].map((text, i): [string, unknown, TextKey, string] => [`refused jvm option ${i}`, text, "home.error_occurred", text]),
    ["refused jvm option phrase later", "Login failed (401): refused jvm option from the pack: x", "login.error", uk["error.login_failed"]],
    // A refused install folder: the table's message with the folder in it,
    // whatever the folder's name holds (rule phrases, parentheses).
    ...(
      [
        ["/home/ann/Ігри: Ворн", `Java cannot run from a folder whose path holds ":"`, "error.install_dir_separator"],
        ["/srv/network error (http ) java not found", `Java cannot run from a folder whose path holds ":"`, "error.install_dir_separator"],
        ["/home/\uFFFD\uFFFD/games", "its name is not UTF-8 text, so Java cannot be given its path", "error.install_dir_not_text"],
      ] as const
    ).map(([folder, why, key]): [string, unknown, TextKey, string] => [
      `install folder ${key} ${folder}`,
      `Install folder refused: ${folder} (${why})`,
      "settings.save_error",
      uk[key].replace("{0}", folder).replace("{1}", ":"),
    ]),
    ["install folder, unknown reason", "Install folder refused: /x (network error)", "settings.save_error", uk["error.network"]],
    ["capitals", "NETWORK ERROR: TIMEOUT", "login.error", uk["error.network"]],
    ["cyrillic capitals", "ВОЙДИТЕ В АККАУНТ", "login.error", uk["error.not_logged_in"]],
    ["unknown text", "Windows could not open the official download URL", "update.error", "Windows could not open the official download URL"],
    ["empty text", "", "update.error", uk["update.error"]],
    ["page exception", new Error("Login failed (403): banned"), "login.error", uk["error.login_failed"]],
    ["exception with text", new TypeError("x is undefined"), "login.error", "x is undefined"],
    ["object with message", { message: "No game process running" }, "login.error", uk["error.no_game_process"]],
    ["number", 42, "settings.save_error", uk["settings.save_error"]],
    ["null", null, "settings.save_error", uk["settings.save_error"]],
    ["undefined", undefined, "settings.save_error", uk["settings.save_error"]],
    ["missing fallback key", "", "no.such_key" as TextKey, ""],
  ];

  it.each(cases)("%s", (_name, error, fallbackKey, expected) => {
    expect(formatErrorWith(uk, error, fallbackKey)).toBe(expected);
  });

  it("answers in the table's language", () => {
    expect(formatErrorWith(ru, "No game process running", "login.error")).toBe("Игра сейчас не запущена.");
    expect(formatErrorWith(ru, "Credential vault save error: Secret Service error: The session wrapping the secret does not exist", "login.error")).toBe(
      "Системное хранилище паролей заблокировано. Разблокируйте связку ключей и попробуйте ещё раз.",
    );
    expect(formatErrorWith(ru, "", "update.error")).toBe(ru["update.error"]);
    const refused = `Install folder refused: /g:x (Java cannot run from a folder whose path holds ":")`;
    expect(formatErrorWith(ru, refused, "settings.save_error")).toBe(
      ru["error.install_dir_separator"].replace("{0}", "/g:x").replace("{1}", ":"),
    );
    expect(formatErrorWith(ru, "proxy cannot be reached: p:1: refused", "login.error")).toBe(ru["error.proxy_unreachable"]);
  });

  it("tests the rules in their order", () => {
    // Each text holds the phrases of two rules; the earlier rule wins.
    const pairs: [string, TextKey][] = [
      ["login failed: network error", "error.network"],
      ["failed to fetch user profile after login failed", "error.login_failed"],
      ["session expired while reading failed to parse user", "error.profile_fetch"],
      ["not logged in: refresh token refused", "error.session_expired"],
      ["email not verified, not logged in", "error.not_logged_in"],
      ["java not found: email not verified", "error.email_unverified"],
      ["authlib-injector.jar for java not found", "error.java_missing"],
      ["no game process running: authlib-injector.jar", "error.authlib_missing"],
      ["secret service is not reachable: no game process running", "error.no_game_process"],
      ["credential vault: the secret service is not reachable", "error.keyring_missing"],
    ];
    for (const [text, key] of pairs) expect(formatErrorWith(uk, text, "login.error"), text).toBe(uk[key]);
  });
});

describe("counted texts", () => {
  it.each([
    ["uk", "game_log.lines", 0, "рядків"],
    ["uk", "game_log.lines", 1, "рядок"],
    ["uk", "game_log.lines", 4, "рядки"],
    ["uk", "game_log.lines", 5, "рядків"],
    ["uk", "game_log.lines", 11, "рядків"],
    ["uk", "game_log.lines", 14, "рядків"],
    ["uk", "game_log.lines", 21, "рядок"],
    ["uk", "game_log.lines", 23, "рядки"],
    ["uk", "game_log.lines", 111, "рядків"],
    ["uk", "game_log.lines", 2001, "рядок"],
    ["uk", "game_log.lines", 1.5, "рядка"],
    ["ru", "game_log.lines", 1, "строка"],
    ["ru", "game_log.lines", 23, "строки"],
    ["ru", "game_log.lines", 12, "строк"],
    ["ru", "game_log.lines", 25, "строк"],
    ["ru", "game_log.lines", 2.5, "строки"],
    ["uk", "overlay.cases_price", 1, "1 гіра"],
    ["uk", "overlay.cases_price", 22, "22 гіри"],
    ["uk", "overlay.cases_price", 150, "150 гір"],
    ["ru", "overlay.cases_price", 31, "31 гира"],
    ["ru", "overlay.cases_price", 44, "44 гиры"],
    ["ru", "overlay.cases_price", 900, "900 гир"],
  ] as const)("%s %s of %d is %j", (locale, key, count, text) => {
    expect(translateCount(locale, TEXT_TABLES[locale], key, count)).toBe(text);
  });

  it("keeps the table's text as the form for many, and its placeholders in every form", () => {
    const placeholders = (text: string) => (text.match(/\{\d+\}/g) ?? []).sort();
    for (const locale of ["uk", "ru"] as const) {
      for (const key of COUNTED_KEYS) {
        expect(translateCount(locale, TEXT_TABLES[locale], key, 5)).toBe(translate(TEXT_TABLES[locale], key, [5]));
        for (const form of Object.values(PLURAL_FORMS[locale][key])) {
          expect(placeholders(form), `${locale} ${key}`).toEqual(placeholders(TEXT_TABLES[locale][key]));
        }
      }
    }
  });
});
