// Text lookup and the mapping of backend failure texts to messages, as pure
// functions of one language's table. The provider binds them to the current
// language.
import type { TextKey, TextTable } from "./tables";

// Fills "{i}" with the argument at index i, at its first occurrence only.
// Placeholders are found in the table's text alone, so an argument that itself
// contains "{1}" (a file name, a player name) is never filled again. A missing
// key gives the key itself.
export function translate(table: TextTable, key: string, args: readonly unknown[] = []): string {
  const template = Object.prototype.hasOwnProperty.call(table, key) ? table[key as TextKey] : key;
  return fillPlaceholders(template, args);
}

export function fillPlaceholders(template: string, args: readonly unknown[]): string {
  const fills: { at: number; length: number; text: string }[] = [];
  args.forEach((arg, index) => {
    const placeholder = `{${index}}`;
    const at = template.indexOf(placeholder);
    if (at >= 0) fills.push({ at, length: placeholder.length, text: String(arg) });
  });
  if (fills.length === 0) return template;
  fills.sort((a, b) => a.at - b.at);
  let out = "";
  let from = 0;
  for (const fill of fills) {
    out += template.slice(from, fill.at) + fill.text;
    from = fill.at + fill.length;
  }
  return out + template.slice(from);
}

interface ErrorRule {
  key: TextKey;
  matches(lower: string): boolean;
}

const containsAny =
  (...phrases: string[]) =>
  (lower: string) =>
    phrases.some((phrase) => lower.includes(phrase));

// Checked in this order; the first rule that matches picks the message. The
// phrases are the ones the backend's failure texts are kept to. A proxy's
// failure comes first: it is told inside network and download failures.
export const ERROR_RULES: readonly ErrorRule[] = [
  { key: "error.proxy_refused", matches: containsAny("proxy refused the request") },
  { key: "error.proxy_unreachable", matches: containsAny("proxy cannot be reached") },
  // "failed on all API routes" is the route failover's own word for no API
  // base answering (also inside a renewal that reached none).
  { key: "error.network", matches: containsAny("network error", "download error", "http ", "failed on all api routes") },
  { key: "error.login_failed", matches: containsAny("login failed") },
  { key: "error.profile_fetch", matches: containsAny("fetch user profile", "failed to parse user") },
  { key: "error.session_expired", matches: containsAny("session expired", "refresh token") },
  { key: "error.not_logged_in", matches: containsAny("not logged in", "увійдіть", "войдите") },
  { key: "error.email_unverified", matches: containsAny("підтвердіть email", "email not verified") },
  {
    key: "error.java_missing",
    matches: (lower) => lower.includes("java") && (lower.includes("not found") || lower.includes("не найд")),
  },
  { key: "error.authlib_missing", matches: containsAny("authlib-injector.jar") },
  { key: "error.no_game_process", matches: containsAny("no game process running") },
  { key: "error.picked_folder_not_text", matches: containsAny("the chosen path cannot be used") },
  // The credential store: none running, else any failure of one that runs
  // (mostly a locked keyring, or its unlock prompt dismissed or unanswered).
  {
    key: "error.keyring_missing",
    matches: containsAny("the secret service is not reachable", "no credential store is available"),
  },
  {
    key: "error.keyring_locked",
    matches: containsAny("keyring that holds this entry is locked", "secret service error", "the secret service did not answer", "credential vault"),
  },
];

// Failures that quote what the service sent (a refused JVM option of a pack)
// are shown as they come: words inside the quoted text must not pick another
// message.
const SHOWN_AS_THEY_COME = ["refused jvm option from the pack: "];

// The backend refuses an install folder the game cannot be started from as
// "Install folder refused: {folder} ({why})"; the message is the table's,
// with the folder in it. The folder may hold anything, parentheses included:
// the reason is the last parenthesised part, and it holds none.
const INSTALL_FOLDER_REFUSED = "Install folder refused: ";
const INSTALL_FOLDER_REASONS: readonly { key: TextKey; why: RegExp }[] = [
  { key: "error.install_dir_separator", why: /^Java cannot run from a folder whose path holds "(.+)"$/ },
  { key: "error.install_dir_not_text", why: /^its name is not UTF-8 text\b/ },
];

export interface InstallFolderRefusal {
  key: TextKey;
  // The folder, then what it may not hold (where the reason names it).
  args: string[];
}

export function installFolderRefusal(text: string): InstallFolderRefusal | undefined {
  if (!text.startsWith(INSTALL_FOLDER_REFUSED) || !text.endsWith(")")) return undefined;
  const open = text.lastIndexOf(" (");
  if (open < INSTALL_FOLDER_REFUSED.length) return undefined;
  const folder = text.slice(INSTALL_FOLDER_REFUSED.length, open);
  const why = text.slice(open + 2, -1);
  for (const reason of INSTALL_FOLDER_REASONS) {
    const found = reason.why.exec(why);
    if (found) return { key: reason.key, args: [folder, ...found.slice(1)] };
  }
  return undefined;
}

// The rule that picks the message for a failure text in lower case, if any.
export function errorRuleFor(lower: string): ErrorRule | undefined {
  if (SHOWN_AS_THEY_COME.some((phrase) => lower.startsWith(phrase))) return undefined;
  return ERROR_RULES.find((candidate) => candidate.matches(lower));
}

// The failure's text: a rejection of a command is a text; a page exception
// carries a message; anything else has none.
export function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return "";
}

export function formatErrorWith(table: TextTable, error: unknown, fallbackKey: TextKey): string {
  const text = failureText(error);
  // Before the phrase rules: a folder's name may hold any of their phrases.
  const folder = installFolderRefusal(text);
  if (folder) return translate(table, folder.key, folder.args);
  const lower = text.toLowerCase();
  const rule = errorRuleFor(lower);
  if (rule) return table[rule.key];
  if (text !== "") return text;
  // Looked up directly: a fallback key that is not in the table gives no text.
  return Object.prototype.hasOwnProperty.call(table, fallbackKey) ? table[fallbackKey] : "";
}
