export interface BootSplashProps {
  // Why the launcher cannot go on yet (the service out of reach while a
  // stored session is checked); it goes on by itself once it can.
  message?: string;
  // That it is trying again by itself, shown with the message.
  retrying?: string;
}

// Shown until the stored settings are known, and while a stored session is
// being checked.
export function BootSplash({ message, retrying }: BootSplashProps) {
  return (
    <div className="rift-bg signal-grid flex h-full w-full flex-col items-center justify-center gap-4 px-8">
      <div className="panel-shell px-5 py-3 text-sm font-semibold text-primary" role="status">
        Vornmarch Launcher
      </div>
      {message && (
        <p role="alert" className="max-w-md text-center text-xs text-amber-300/90">
          {message}
        </p>
      )}
      {retrying && (
        <p data-testid="session-retrying" className="max-w-md text-center text-[11px] text-muted-foreground">
          {retrying}
        </p>
      )}
    </div>
  );
}
