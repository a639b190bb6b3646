import { errorText } from "../lib/bridge";

// The phrase the service's refusal carries for an account that needs its
// one-time code; matched exactly as written.
export const CODE_REQUIRED_PHRASE = "2FA code required";
export const CODE_MAX_DIGITS = 6;

export function needsCode(failure: unknown): boolean {
  return errorText(failure).includes(CODE_REQUIRED_PHRASE);
}

// The digits of what was typed or pasted, at most six.
export function codeDigits(text: string): string {
  return text.replace(/[^0-9]/g, "").slice(0, CODE_MAX_DIGITS);
}
