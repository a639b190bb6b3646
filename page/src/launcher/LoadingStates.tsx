// What a screen, the sidebar or a view draws while its code is still being
// fetched: never the bare backdrop.
import { Spinner } from "../components/icons";
import { SIDEBAR_COLLAPSED_PX } from "./sidebarSize";

export function SidebarLoading() {
  return (
    <div className="relative h-full shrink-0" style={{ width: SIDEBAR_COLLAPSED_PX }} data-testid="sidebar-loading">
      <div className="absolute inset-y-0 left-0 flex w-full flex-col items-center border-r border-white/6 bg-[rgba(8,11,14,0.96)]">
        <div className="flex h-14 shrink-0 items-center">
          <img src="/logo.png" alt="" draggable={false} className="h-8 w-8 rounded-md" />
        </div>
      </div>
    </div>
  );
}

export function ViewLoading() {
  return (
    <div className="flex h-full items-center justify-center" role="status" data-testid="view-loading">
      <Spinner className="h-5 w-5 text-primary" />
    </div>
  );
}
