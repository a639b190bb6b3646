// The dialog service's picker, its module (./dialog) loaded on first use.
import type { OpenDialogOptions } from "./dialog";

export async function openDialog(options: OpenDialogOptions): Promise<string | null> {
  const dialog = await import("./dialog");
  return dialog.open(options);
}
