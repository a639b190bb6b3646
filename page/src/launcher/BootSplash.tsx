// Shown until the stored settings are known.
export function BootSplash() {
  return (
    <div className="rift-bg signal-grid flex h-full w-full items-center justify-center">
      <div className="panel-shell px-5 py-3 text-sm font-semibold text-primary" role="status">
        Vornmarch Launcher
      </div>
    </div>
  );
}
