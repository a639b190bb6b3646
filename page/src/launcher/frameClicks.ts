// The entry document's first frame shows real buttons (the language choice,
// the title bar's) before the launcher's code is here to handle them, and a
// click on one then would be lost: the screen would stay as it is while the
// player waits for it to react. Such clicks are held until the launcher has
// taken the frame over, and the last one is pressed again then.
export function holdFrameClicks(container: HTMLElement): () => void {
  let held: HTMLElement | null = null;
  const hold = (event: MouseEvent) => {
    const button = event.target instanceof Element ? event.target.closest("button") : null;
    if (!button || !container.contains(button)) return;
    held = button;
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  container.addEventListener("click", hold, true);
  return () => {
    container.removeEventListener("click", hold, true);
    const pressed = held;
    held = null;
    if (pressed?.isConnected) pressed.click();
  };
}
