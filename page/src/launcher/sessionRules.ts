import { errorRuleFor } from "../i18n/translate";

// A failure whose message would be the expired-session one: the backend may
// have given the stored session up, so every signed-in action would repeat
// the error. A launch whose renewal was refused keeps the stored session,
// though (an outage is a network error there), so the launcher window then
// asks the stored-session check before it returns to the sign-in screen.
export function isSessionGone(text: string): boolean {
  const lower = text.toLowerCase();
  return errorRuleFor(lower)?.key === "error.session_expired";
}

// The stored-session check's failures that say nobody is signed in: no stored
// player, a renewal the service refused (the backend has dropped the player),
// no stored tokens, or a stored player or tokens that can never be used. They
// are the backend's own texts, matched from their start so that a service's
// words inside another failure never count. Any other failure (the service or
// the credential store unreachable, a renewal that got no usable answer)
// keeps the player signed in.
const SIGNED_OUT_OPENINGS = [
  "not logged in",
  "session expired",
  "no stored launcher session: no matching entry found in secure storage",
  "invalid stored user:",
  "invalid stored launcher tokens:",
  "stored launcher tokens are empty",
] as const;

export function saysSignedOut(text: string): boolean {
  const lower = text.trim().toLowerCase();
  return SIGNED_OUT_OPENINGS.some((opening) => lower.startsWith(opening));
}
