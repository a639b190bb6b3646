// The text without surrounding white space, or undefined when value is not a
// text or nothing is left of it.
export function trimOptional(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const trimmed = value.trim();
  return trimmed === "" ? undefined : trimmed;
}
