// Page side of the dialog service's picker, loaded on demand by openDialog.
import { invoke, type OpenDialogOptions } from "./bridge";

// The chosen path, or null when the player cancelled.
export async function open(options: OpenDialogOptions): Promise<string | null> {
  const answer = await invoke<unknown>("plugin:dialog|open", {
    directory: options.directory ?? false,
    title: options.title,
  });
  return typeof answer === "string" && answer !== "" ? answer : null;
}
