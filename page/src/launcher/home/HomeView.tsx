import { AnimatePresence, motion } from "framer-motion";
import { useEffect, useState, useSyncExternalStore, type ReactNode } from "react";

import { ActionButton } from "../../components/ActionButton";
import { Spinner } from "../../components/icons";
import { useI18n } from "../../i18n";
import { getSystemMemoryMb, saveSettings } from "../../lib/commands";
import { MAX_RAM_MB, UNKNOWN_MACHINE_MAX_RAM_MB, clampRamMb, maxGameRamMb } from "../../lib/ram";
import type { PackSummary, User } from "../../lib/types";
import { GameLogDialog } from "./GameLogDialog";
import { LaunchLog } from "./LaunchLog";
import type { LaunchController } from "./launchController";
import type { PackRequest } from "./packRequest";
import { isBusy, showsSpeed } from "./launchRules";
import { PackActionButton } from "./PackActionButton";
import { PackDetail } from "./PackDetail";
import { GEAR_ATTRIBUTE, PANEL_ATTRIBUTE, PackRow } from "./PackRow";
import { ProgressBar } from "./ProgressBar";
import { useOptionalMods } from "./useOptionalMods";
import { useServerStatus } from "./useServerStatus";

export const LAUNCHER_OUTDATED = "LAUNCHER_OUTDATED";

export interface HomeViewProps {
  user: User | null;
  ramMb: number;
  onRamChange(ramMb: number): void;
  updateRequired: boolean;
  showLog: boolean;
  onGameLaunch(packId: string): void;
  active: boolean;
  packs: PackSummary[];
  packsAnswered: boolean;
  packsError: string | null;
  onReloadPacks(): void;
  // The launch state, kept by the launcher window across sign-outs.
  launch: LaunchController;
  // A pack to select, asked for by the dashboard's quick play.
  packRequest?: PackRequest | null;
}

const SLIDE = {
  initial: { height: 0, opacity: 0 },
  animate: { height: "auto", opacity: 1 },
  exit: { height: 0, opacity: 0 },
  transition: { duration: 0.22, ease: "easeOut" },
} as const;

function Slide({ children }: { children: ReactNode }) {
  return (
    <motion.div {...SLIDE} className="overflow-hidden">
      <div className="pt-3">{children}</div>
    </motion.div>
  );
}

interface MachineMemory {
  maxMb: number;
  // False until get_system_memory_mb has answered or failed: before that the
  // held memory is neither lowered nor stored against the provisional maximum.
  known: boolean;
}

export function HomeView(props: HomeViewProps) {
  const {
    user,
    ramMb,
    onRamChange,
    updateRequired,
    showLog,
    onGameLaunch,
    active,
    packs,
    packsAnswered,
    packsError,
    onReloadPacks,
    launch,
    packRequest = null,
  } = props;
  const { t, formatError } = useI18n();
  const state = useSyncExternalStore(launch.subscribe, launch.getSnapshot);
  const busy = isBusy(state.phase);
  const running = state.phase === "running";
  const isAdmin = user?.role === "admin";

  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [openPanelId, setOpenPanelId] = useState<string | null>(null);
  const [consoleOpen, setConsoleOpen] = useState(false);
  const [machine, setMachine] = useState<MachineMemory>({ maxMb: UNKNOWN_MACHINE_MAX_RAM_MB, known: false });

  const serverStatus = useServerStatus(packs, active);
  const optional = useOptionalMods(isAdmin, launch.appendLog, formatError);

  const selected = packs.find((pack) => pack.id === selectedId) ?? null;
  const shown = selected ?? packs[0] ?? null;

  // Quick play selects its pack here before the player presses play; a pack
  // the list does not hold leaves the selection as it is.
  useEffect(() => {
    if (packRequest && packs.some((pack) => pack.id === packRequest.packId)) setSelectedId(packRequest.packId);
  }, [packRequest, packs]);

  // With a list and nothing selected (or a selection the list no longer
  // holds), the first pack becomes selected.
  useEffect(() => {
    if (packs.length > 0 && selected === null) setSelectedId(packs[0].id);
  }, [packs, selected]);

  useEffect(() => {
    let live = true;
    getSystemMemoryMb().then(
      (total) => live && setMachine({ maxMb: maxGameRamMb(total), known: true }),
      () => live && setMachine((previous) => ({ ...previous, known: true })),
    );
    return () => {
      live = false;
    };
  }, []);

  const gameRamMb = clampRamMb(ramMb, machine.known ? machine.maxMb : MAX_RAM_MB);
  const sliderMaxMb = machine.maxMb;

  // A held memory above this computer's maximum is lowered and stored once
  // the maximum is known.
  useEffect(() => {
    if (!machine.known) return;
    const clamped = clampRamMb(ramMb, machine.maxMb);
    if (clamped !== ramMb) {
      onRamChange(clamped);
      saveSettings(clamped, null).catch(() => undefined);
    }
  }, [ramMb, machine, onRamChange]);

  function setGameRam(value: number) {
    const clamped = clampRamMb(value, sliderMaxMb);
    onRamChange(clamped);
    saveSettings(clamped, null).catch(() => undefined);
  }

  // A press outside the open settings panel (and its gear button) closes it.
  useEffect(() => {
    if (openPanelId === null) return undefined;
    const onPress = (event: MouseEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      const inside =
        target?.closest(`[${PANEL_ATTRIBUTE}]`)?.getAttribute(PANEL_ATTRIBUTE) === openPanelId ||
        target?.closest(`[${GEAR_ATTRIBUTE}]`)?.getAttribute(GEAR_ATTRIBUTE) === openPanelId;
      if (!inside) setOpenPanelId(null);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [openPanelId]);

  function toggleSettings(pack: PackSummary) {
    if (openPanelId === pack.id) {
      setOpenPanelId(null);
      return;
    }
    setOpenPanelId(pack.id);
    if (isAdmin) optional.ensureLoaded(pack.id);
  }

  function launchPack(pack: PackSummary) {
    setSelectedId(pack.id);
    void launch.launch({
      pack,
      ramMb: gameRamMb,
      optionalIds: optional.idsForLaunch(pack.id),
      onBegin: onGameLaunch,
    });
  }

  function actionFor(pack: PackSummary, place: "detail" | "row") {
    return (
      <PackActionButton
        pack={pack}
        place={place}
        selected={selected?.id === pack.id}
        busy={busy}
        running={running}
        updateRequired={updateRequired}
        onPlay={launchPack}
        onOpenConsole={() => setConsoleOpen(true)}
      />
    );
  }

  let body: ReactNode;
  if (!packsAnswered) {
    body = (
      <div className="flex h-full items-center justify-center gap-3 text-sm text-muted-foreground" role="status">
        <Spinner className="h-4 w-4 text-primary" />
        {t("home.loading_packs")}
      </div>
    );
  } else if (packsError === LAUNCHER_OUTDATED) {
    body = (
      <div className="flex h-full flex-col items-center justify-center gap-4 text-center">
        <div className="steel-slot flex h-16 w-16 items-center justify-center text-3xl">⬆️</div>
        <p className="max-w-sm text-sm text-foreground">{t("home.launcher_outdated")}</p>
      </div>
    );
  } else if (packsError !== null) {
    body = (
      <div className="flex h-full flex-col items-center justify-center gap-4">
        <p role="alert" className="max-w-md rounded-md border border-red-500/30 bg-red-500/10 px-4 py-3 text-sm break-words text-red-400">
          {packsError}
        </p>
        <ActionButton variant="secondary" onClick={onReloadPacks}>
          {t("home.retry")}
        </ActionButton>
      </div>
    );
  } else if (packs.length === 0 || shown === null) {
    body = <div className="flex h-full items-center justify-center text-sm text-muted-foreground">{t("home.no_packs")}</div>;
  } else {
    body = (
      // Two columns, and under them the progress bar (or the error) below the
      // detail panel and the log strip below the pack list: stacked, the two
      // would not fit the window's default height.
      <div className="grid grid-cols-[minmax(260px,2fr)_minmax(360px,3fr)] gap-x-4">
        <PackDetail
          pack={shown}
          status={serverStatus[shown.id]}
          gameRamMb={gameRamMb}
          maxRamMb={sliderMaxMb}
          onRamChange={setGameRam}
          action={actionFor(shown, "detail")}
        />
        <section className="panel-shell flex min-w-0 flex-col p-4" data-testid="pack-list">
          <div className="mb-3 flex items-center justify-between">
            <span className="panel-caption">{t("home.available_modules")}</span>
            <span className="font-mono text-[11px] text-muted-foreground">{t("home.packs_count", packs.length)}</span>
          </div>
          <ul className="flex flex-col gap-2">
            {packs.map((pack) => (
              <PackRow
                key={pack.id}
                pack={pack}
                shown={pack.id === shown.id}
                status={serverStatus[pack.id]}
                settingsOpen={openPanelId === pack.id}
                onSelect={() => setSelectedId(pack.id)}
                onToggleSettings={() => toggleSettings(pack)}
                action={actionFor(pack, "row")}
                gameRamMb={gameRamMb}
                maxRamMb={sliderMaxMb}
                onRamChange={setGameRam}
                optionalMods={
                  isAdmin
                    ? {
                        files: optional.files[pack.id],
                        loading: optional.loading[pack.id] === true,
                        choice: optional.choice[pack.id] ?? [],
                        onToggle: (fileId, checked) => optional.toggle(pack.id, fileId, checked),
                      }
                    : undefined
                }
              />
            ))}
          </ul>
        </section>
        {/* The progress bar and the error share one slot: the one leaving has
            closed before the other opens, so the two never show together. */}
        <div className="col-start-1 min-w-0">
          <AnimatePresence initial={false} mode="wait">
            {state.error !== null ? (
              <Slide key="error">
                <div role="alert" data-testid="launch-error" className="rounded-md border border-red-500/30 bg-red-500/10 px-4 py-2.5 text-sm break-words text-red-400">
                  {state.error}
                </div>
              </Slide>
            ) : busy || running ? (
              <Slide key="progress">
                <ProgressBar
                  value={state.percent}
                  label={state.label}
                  downloadedBytes={state.downloadedBytes}
                  totalBytes={state.totalBytes}
                  speed={showsSpeed(state.phase) ? state.speed : undefined}
                />
              </Slide>
            ) : null}
          </AnimatePresence>
        </div>
        <div className="col-start-2 row-start-2 min-w-0">
          <AnimatePresence initial={false}>
            {showLog && state.logArmed && state.log.length > 0 && (
              <Slide key="log">
                <LaunchLog entries={state.log} />
              </Slide>
            )}
          </AnimatePresence>
        </div>
      </div>
    );
  }

  return (
    <div className="h-full overflow-y-auto p-4" data-testid="play-page">
      {body}
      <GameLogDialog open={consoleOpen} onClose={() => setConsoleOpen(false)} />
    </div>
  );
}
