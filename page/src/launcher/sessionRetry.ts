// The stored-session check that failed for another reason than nobody being
// signed in is asked again after this, doubled each time up to the most.
export const SESSION_RETRY_FIRST_MS = 1000;
export const SESSION_RETRY_MOST_MS = 10_000;

// The wait before the check is asked again after its attempt number `attempt`
// (0 for the first) failed.
export function sessionRetryDelay(attempt: number): number {
  return Math.min(SESSION_RETRY_MOST_MS, SESSION_RETRY_FIRST_MS * 2 ** attempt);
}
