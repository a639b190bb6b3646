// The launcher's views in sidebar order, and what the launcher window hands
// them. Only the views that exist are listed; the first one is where a
// player lands after signing in.
import type { ComponentType, ReactNode } from "react";

import { GearIcon, PersonsIcon, PlayIcon, SquaresIcon } from "../components/icons";
import type { TextKey } from "../i18n";
import { lazyPart, whenFetched, type LazyPart } from "../lib/lazyPart";
import type { LauncherInstallState, PackSummary, User } from "../lib/types";
import type { LaunchController } from "./home/launchController";
import type { PackRequest } from "./home/packRequest";
import { ViewLoading } from "./LoadingStates";

// Each view's code is its own file of the built page, fetched when the view
// is first drawn or when `preloadViews` asks for all of them; until it is
// here the view shows its loading state. The launcher shows the views only
// once `preloadViews` has settled, so a player never sees that state.
const viewParts: LazyPart<never>[] = [];
function lazyView<P extends object>(load: () => Promise<ComponentType<P>>) {
  const part = lazyPart(load, <ViewLoading />);
  viewParts.push(part as unknown as LazyPart<never>);
  return part.Component;
}
// Settles once every view's code is here or its fetch failed (a failed view
// fetches again when drawn).
export function preloadViews(): Promise<void> {
  return whenFetched(viewParts);
}

const DashboardView = lazyView(() => import("./dashboard/DashboardView").then((m) => m.DashboardView));
const HomeView = lazyView(() => import("./home/HomeView").then((m) => m.HomeView));
const FriendsView = lazyView(() => import("./friends/FriendsView").then((m) => m.FriendsView));
const SettingsView = lazyView(() => import("./settings/SettingsView").then((m) => m.SettingsView));

export type ViewId = "dashboard" | "home" | "friends" | "settings";

// The state several views share, held by the launcher window.
export interface ViewInputs {
  user: User | null;
  ramMb: number;
  onRamChange(ramMb: number): void;
  installDir: string | null;
  onInstallDirChange(installDir: string | null): void;
  showLog: boolean;
  onShowLogChange(show: boolean): void;
  lastPackId: string | null;
  onQuickPlay(packId: string): void;
  packRequest: PackRequest | null;
  onGameLaunch(packId: string): void;
  packs: PackSummary[];
  packsAnswered: boolean;
  packsError: string | null;
  onReloadPacks(): void;
  updateRequired: boolean;
  launcherInstallState: LauncherInstallState | null;
  onLogout(): void;
  launch: LaunchController;
}

export interface ViewEntry {
  id: ViewId;
  labelKey: TextKey;
  icon(active: boolean): ReactNode;
  render(inputs: ViewInputs, active: boolean): ReactNode;
}

export const VIEW_ENTRIES: readonly ViewEntry[] = [
  {
    id: "dashboard",
    labelKey: "nav.dashboard",
    icon: () => <SquaresIcon size={17} />,
    render: (inputs, active) => (
      <DashboardView
        user={inputs.user}
        lastPackId={inputs.lastPackId}
        active={active}
        packs={inputs.packs}
        onQuickPlay={inputs.onQuickPlay}
      />
    ),
  },
  {
    id: "home",
    labelKey: "nav.home",
    icon: (active) => <PlayIcon size={17} filled={active} />,
    render: (inputs, active) => (
      <HomeView
        user={inputs.user}
        ramMb={inputs.ramMb}
        onRamChange={inputs.onRamChange}
        updateRequired={inputs.updateRequired}
        showLog={inputs.showLog}
        onGameLaunch={inputs.onGameLaunch}
        active={active}
        packs={inputs.packs}
        packsAnswered={inputs.packsAnswered}
        packsError={inputs.packsError}
        onReloadPacks={inputs.onReloadPacks}
        launch={inputs.launch}
        packRequest={inputs.packRequest}
      />
    ),
  },
  {
    id: "friends",
    labelKey: "nav.friends",
    icon: () => <PersonsIcon size={17} />,
    render: (_inputs, active) => <FriendsView active={active} />,
  },
  {
    id: "settings",
    labelKey: "nav.settings",
    icon: () => <GearIcon size={17} />,
    render: (inputs) => (
      <SettingsView
        ramMb={inputs.ramMb}
        onRamChange={inputs.onRamChange}
        installDir={inputs.installDir}
        onInstallDirChange={inputs.onInstallDirChange}
        onLogout={inputs.onLogout}
        showLog={inputs.showLog}
        onShowLogChange={inputs.onShowLogChange}
        launcherInstallState={inputs.launcherInstallState}
      />
    ),
  },
];

export const LANDING_VIEW: ViewId = VIEW_ENTRIES[0].id;
