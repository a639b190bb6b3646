export function OverlayApp() {
  return null;
}
