// The shell's page interface. The shell injects window.__VORN__ before any
// page script runs: the window's label, the command call and the event
// subscription. Views use the wrappers in commands.ts and events.ts; this
// module is the only one that touches the channel.

export type Unlisten = () => void;
export type CommandArgs = Record<string, unknown>;

interface ShellChannel {
  readonly label?: string;
  readonly startAnswers?: Readonly<Record<string, unknown>>;
  invoke(command: string, args?: CommandArgs): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __VORN__?: ShellChannel;
  }
}

export const MAIN_WINDOW_LABEL = "main";
export const OVERLAY_WINDOW_LABEL = "overlay";
export const OVERLAY_INDICATOR_WINDOW_LABEL = "overlay-indicator";

// The attribute that makes an element a drag region of its window: pressing
// and dragging moves the window, a double click toggles maximize.
export const DRAG_REGION_ATTRIBUTE = "data-vorn-drag-region";
export const dragRegion = { [DRAG_REGION_ATTRIBUTE]: "" } as const;

export const CHANNEL_UNAVAILABLE = "Shell channel unavailable";

function channel(): ShellChannel | undefined {
  return typeof window === "undefined" ? undefined : window.__VORN__;
}

// A rejection always reaches the page as a plain text.
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (typeof reason === "object" && reason !== null && "message" in reason) {
    const message = (reason as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return reason === undefined || reason === null ? "" : String(reason);
}

// Members whose value is undefined are left out of the call's JSON object.
function withoutUndefined(args: CommandArgs): CommandArgs {
  const out: CommandArgs = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

const START_ANSWERS_TAKEN_KEY = "vorn_start_answers_taken";
const FIRST_DOCUMENT = Symbol.for("vorn.firstDocument");

// Whether this is the window's first document, decided once per document
// (the entry document's scripts each ask) and remembered for the window's
// later documents in its session storage. Without that storage it counts as
// a later one.
function isFirstDocument(): boolean {
  const remembered = (window as unknown as Record<symbol, boolean | undefined>)[FIRST_DOCUMENT];
  if (remembered !== undefined) return remembered;
  let first = false;
  try {
    first = sessionStorage.getItem(START_ANSWERS_TAKEN_KEY) === null;
    sessionStorage.setItem(START_ANSWERS_TAKEN_KEY, "1");
  } catch {
    first = false;
  }
  Object.defineProperty(window, FIRST_DOCUMENT, { value: first });
  return first;
}

// The answer the shell handed with the channel, for this window's first
// screen, to a command the page would otherwise call; none when it gave none.
// A document loaded again (a reload, a web process started anew) asks
// instead: the shell took the answers as it made the window.
export function startAnswer(command: string): { value: unknown } | undefined {
  const answers = channel()?.startAnswers;
  if (typeof answers !== "object" || answers === null || !Object.hasOwn(answers, command)) return undefined;
  if (!isFirstDocument()) return undefined;
  return { value: answers[command] };
}

export function windowLabel(): string {
  const label = channel()?.label;
  return typeof label === "string" ? label : "";
}

// Hears every failed command of this window (the launcher window watches for
// a session the backend has given up); answers the function that stops it.
type FailureWatcher = (command: string, text: string) => void;
const failureWatchers = new Set<FailureWatcher>();

export function watchFailures(watcher: FailureWatcher): Unlisten {
  failureWatchers.add(watcher);
  return () => {
    failureWatchers.delete(watcher);
  };
}

export async function invoke<T>(command: string, args: CommandArgs = {}): Promise<T> {
  const shell = channel();
  if (!shell) throw CHANNEL_UNAVAILABLE;
  try {
    return (await shell.invoke(command, withoutUndefined(args))) as T;
  } catch (reason) {
    const text = errorText(reason);
    for (const watcher of [...failureWatchers]) watcher(command, text);
    throw text;
  }
}

// Subscribes to a backend event from any source; the callback receives only
// the payload. The returned function ends the subscription and may be called
// more than once.
export async function listen<T>(event: string, callback: (payload: T) => void): Promise<Unlisten> {
  const shell = channel();
  if (!shell) throw CHANNEL_UNAVAILABLE;
  let unlisten: Unlisten;
  try {
    unlisten = await shell.listen(event, (payload) => callback(payload as T));
  } catch (reason) {
    throw errorText(reason);
  }
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    unlisten();
  };
}

// Shell operations on the calling window. Only the launcher window is granted
// them; elsewhere the shell refuses with its own text.
export function minimizeWindow(): Promise<void> {
  return invoke<void>("plugin:window|minimize");
}

export function toggleMaximizeWindow(): Promise<void> {
  return invoke<void>("plugin:window|toggle_maximize");
}

export function closeWindow(): Promise<void> {
  return invoke<void>("plugin:window|close");
}

export async function isWindowVisible(): Promise<boolean> {
  return (await invoke<unknown>("plugin:window|is_visible")) === true;
}
