// The root of the "overlay-indicator" window: the logo as a small badge. The
// window passes every pointer event through to the game.
export function OverlayIndicator() {
  return (
    <div data-testid="overlay-indicator" className="pointer-events-none fixed inset-0 select-none p-[5px]">
      <div className="flex h-full w-full items-center justify-center">
        <img
          src="/logo.png"
          alt=""
          draggable={false}
          className="overlay-indicator-logo pointer-events-none h-[88%] w-[88%] select-none rounded-[28%] object-contain"
        />
      </div>
    </div>
  );
}
