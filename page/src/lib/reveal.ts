// Bringing a part of a scrolling box into view, in the box's own content
// coordinates: the part's top and bottom as offsets from the content's start.

// The scroll position that shows [top, bottom) in a view `viewHeight` tall
// now scrolled to `scrollTop`: unchanged when the part shows whole already,
// otherwise the least move that shows it whole. A part taller than the view
// shows from its top.
export function revealScrollTop(scrollTop: number, viewHeight: number, top: number, bottom: number): number {
  if (bottom - top >= viewHeight || top < scrollTop) return Math.max(0, top);
  if (bottom > scrollTop + viewHeight) return bottom - viewHeight;
  return scrollTop;
}

// Scrolls `box` (positioned, so that it is the offset parent of the parts)
// the least it takes to show the first of `parts` that fits in it whole, or
// the last one from its top when none fits: a part with its caption, say,
// then the part alone. Layout offsets, not the drawn boxes: a part that grows
// in from a smaller scale is shown where its layout lies.
export function revealInBox(box: HTMLElement, parts: readonly HTMLElement[]): void {
  const view = box.clientHeight;
  const part = parts.find((candidate) => candidate.offsetHeight <= view) ?? parts[parts.length - 1];
  if (!part) return;
  const next = revealScrollTop(box.scrollTop, view, part.offsetTop, part.offsetTop + part.offsetHeight);
  if (next !== box.scrollTop) box.scrollTop = next;
}
