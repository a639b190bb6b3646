export function OverlayIndicator() {
  return null;
}
