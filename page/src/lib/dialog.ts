// Page side of the dialog service's picker. The page reaches it through
// openDialog (./openDialog), which loads this module on first use, so it
// stays out of the page's main script.
import { invoke } from "./bridge";

export interface OpenDialogOptions {
  directory?: boolean;
  title?: string;
  // The folder it opens at (the nearest one above it that exists).
  defaultPath?: string;
}

// The chosen path, or null when the player cancelled.
export async function open(options: OpenDialogOptions): Promise<string | null> {
  const answer = await invoke<unknown>("plugin:dialog|open", {
    directory: options.directory ?? false,
    title: options.title,
    defaultPath: options.defaultPath,
  });
  return typeof answer === "string" && answer !== "" ? answer : null;
}
