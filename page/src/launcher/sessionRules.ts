import { ERROR_RULES } from "../i18n/translate";

// A failure whose message would be the expired-session one: the backend has
// given the stored session up (or cannot renew it), so every signed-in action
// would repeat the error. The launcher window then returns to the sign-in screen.
export function isSessionGone(text: string): boolean {
  const lower = text.toLowerCase();
  return ERROR_RULES.find((rule) => rule.matches(lower))?.key === "error.session_expired";
}
