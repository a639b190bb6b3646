import { BootSplash } from "./BootSplash";

export function LauncherApp() {
  return (
    <div className="rift-bg flex h-full w-full flex-col select-none">
      <main className="relative min-h-0 flex-1">
        <BootSplash />
      </main>
    </div>
  );
}
