import { AnimatePresence, motion, usePresence } from "framer-motion";
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";

import { useI18n, type Locale } from "../i18n";
import { errorText, watchFailures } from "../lib/bridge";
import { authGetStoredUser, authLogout, markSettingsInitialized } from "../lib/commands";
import { endWhenReady, onDownloadFile, onDownloadProgress, onJavaProgress, onLaunchStatus, onSyncRemoved } from "../lib/events";
import { whenFetched } from "../lib/lazyPart";
import { onPageFrames } from "../lib/pageFrames";
import { DEFAULT_RAM_MB, clampRamMb } from "../lib/ram";
import { readLastPackId, readShowDownloadLog, writeLastPackId, writeShowDownloadLog } from "../lib/storage";
import { trimOptional } from "../lib/text";
import { useUnseenDocument } from "../lib/unseen";
import type { StoredSettings, User } from "../lib/types";
import { LaunchFileNotice, UpdateBanner } from "./Banners";
import { BootSplash } from "./BootSplash";
import { firstScreenOf } from "./firstScreen";
import { LaunchController } from "./home/launchController";
import type { PackRequest } from "./home/packRequest";
import { isSessionGone, saysSignedOut } from "./sessionRules";
import { LanguageSetupScreenPart, LoginScreenPart, SidebarPart } from "./screens";
import { takeLoadSettings } from "./startup";
import { TitleBar } from "./TitleBar";
import { usePackList } from "./usePackList";
import { useStoredSession } from "./useStoredSession";
import { useUpdateCheck } from "./useUpdateCheck";
import { ViewPane } from "./ViewPane";
import { LANDING_VIEW, VIEW_ENTRIES, preloadViews, type ViewId, type ViewInputs } from "./views";

// Fetched when first drawn, or ahead of that (see ./startup), so that the
// launcher's own code holds only the boot splash, the title bar and the banners.
const LanguageSetupScreen = LanguageSetupScreenPart.Component;
const LoginScreen = LoginScreenPart.Component;
const Sidebar = SidebarPart.Component;

// The signed-in screen's code, fetched as soon as the launcher is drawn (the
// first frame is on screen by then), so that neither the language choice nor
// the sign-in waits for it and the views are here when their turn comes.
// Settles once it is all here (or a fetch failed): the signed-in screen comes
// only then, so it draws its content from its first frame.
function mainScreenFetched(): Promise<void> {
  return Promise.all([whenFetched([SidebarPart]), preloadViews()]).then(() => undefined);
}

type Page = "login" | ViewId;

// Calls `then` once the page has drawn a frame with what was just mounted.
function afterDrawnFrame(then: () => void) {
  let id = requestAnimationFrame(() => {
    id = requestAnimationFrame(then);
  });
  return () => cancelAnimationFrame(id);
}

interface ScreenLayerProps {
  screenKey: string;
  duration: number;
  children: ReactNode;
}

// The latest screen of the main area drawn at least once, and how a screen
// says it has been. A context, as a leaving screen keeps the inputs it last
// had.
const DrawnScreen = createContext<{ key: string; onDrawn(key: string): void }>({ key: "", onDrawn: () => undefined });

// One screen of the main area. A leaving screen stays, above the one that
// comes and taking no input, until the page has drawn the new one once; then
// it fades out while the new one fades in beneath it. The fades run on the
// page's own frames. So the area never shows the bare backdrop between two
// screens, however slowly frames come on a busy machine.
function ScreenLayer({ screenKey, duration, children }: ScreenLayerProps) {
  const [present, safeToRemove] = usePresence();
  const drawn = useContext(DrawnScreen);
  const { onDrawn } = drawn;
  useEffect(() => afterDrawnFrame(() => onDrawn(screenKey)), [screenKey, onDrawn]);
  const leaving = !present && drawn.key !== screenKey;
  return (
    <motion.div
      initial={{ opacity: 0 }}
      animate={{ opacity: leaving ? 0 : 1 }}
      transition={{ duration }}
      onUpdate={onPageFrames}
      onAnimationComplete={() => {
        if (leaving) safeToRemove?.();
      }}
      className="absolute inset-0"
      style={{ zIndex: present ? 1 : 2, pointerEvents: present ? undefined : "none" }}
    >
      {children}
    </motion.div>
  );
}

export interface LauncherAppProps {
  // The stored settings when the shell handed them as the page started: the
  // launcher then starts on the screen they call for, with no boot splash.
  startSettings?: StoredSettings;
  // Whether a player is stored, when the shell said so as the page started.
  // Unless it said nobody is, the sign-in form waits for the stored-session
  // check: a stored session may still be good.
  storedUser?: boolean;
}

export function LauncherApp({ startSettings, storedUser }: LauncherAppProps) {
  const i18n = useI18n();
  const { setLocale } = i18n;

  const [page, setPage] = useState<Page>("login");
  const [user, setUser] = useState<User | null>(null);
  const [ramMb, setRamMb] = useState<number>(() => (startSettings ? clampRamMb(startSettings.ram_mb) : DEFAULT_RAM_MB));
  const [installDir, setInstallDir] = useState<string | null>(() => trimOptional(startSettings?.install_dir) ?? null);
  // null until load_settings has answered or failed.
  const [needsLanguageSetup, setNeedsLanguageSetup] = useState<boolean | null>(() =>
    startSettings ? startSettings.has_settings !== true : null,
  );
  const [savingLanguage, setSavingLanguage] = useState(false);
  const [showLog, setShowLog] = useState(readShowDownloadLog);
  const [lastPackId, setLastPackId] = useState<string | null>(readLastPackId);
  const packList = usePackList();
  const updates = useUpdateCheck();
  const [packRequest, setPackRequest] = useState<PackRequest | null>(null);
  // The latest screen of the main area drawn at least once (the first one
  // comes drawn with the entry document).
  const [drawnScreen, setDrawnScreen] = useState<string>(() => firstScreenOf({ settings: startSettings, storedUser }));

  // The launch state outlives the signed-in views, and writes its lines in
  // the language current at the moment.
  const textsRef = useRef(i18n);
  textsRef.current = i18n;
  const [launch] = useState(() => new LaunchController({ texts: () => textsRef.current }));
  // Also read when the first frame is drawn at build time and taken over.
  const isGameRunning = () => launch.getSnapshot().phase === "running";
  const gameRunning = useSyncExternalStore(launch.subscribe, isGameRunning, isGameRunning);
  useUnseenDocument(gameRunning);

  useEffect(() => {
    const ends = [
      endWhenReady(onDownloadProgress(launch.onDownloadProgress)),
      endWhenReady(onDownloadFile(launch.onDownloadFile)),
      endWhenReady(onSyncRemoved(launch.onSyncRemoved)),
      endWhenReady(onJavaProgress(launch.onJavaProgress)),
      endWhenReady(onLaunchStatus(launch.onLaunchStatus)),
    ];
    return () => ends.forEach((end) => end());
  }, [launch]);

  // Counts sign-outs: a sign-in or a session check answered before the last
  // one is dropped.
  const sessionGeneration = useRef(0);
  const requestPacks = packList.request;

  // The sign-in screen stays (its button busy) until the signed-in screen's
  // code is here. An answer that comes after a sign-out is dropped.
  const signedIn = useCallback(
    async (player: User) => {
      const generation = sessionGeneration.current;
      requestPacks();
      await mainScreenFetched();
      if (generation !== sessionGeneration.current) return;
      setUser(player);
      setPage(LANDING_VIEW);
    },
    [requestPacks],
  );

  useEffect(() => void mainScreenFetched(), []);

  const settingsKnown = useRef(startSettings !== undefined);
  useEffect(() => {
    if (settingsKnown.current) return;
    let live = true;
    // The boot splash stays until the code of the screen that follows it is here.
    const settle = (languageSetup: boolean) =>
      whenFetched([languageSetup ? LanguageSetupScreenPart : LoginScreenPart]).then(
        () => live && setNeedsLanguageSetup(languageSetup),
      );
    takeLoadSettings().then(
      (settings) => {
        if (!live) return;
        setRamMb(clampRamMb(settings?.ram_mb));
        setInstallDir(trimOptional(settings?.install_dir) ?? null);
        void settle(settings?.has_settings !== true);
      },
      () => void settle(false),
    );
    return () => {
      live = false;
    };
  }, []);

  const session = useStoredSession(storedUser, signedIn);
  const { start: checkStoredSession, settle: settleSession } = session;
  const { start: checkForUpdates } = updates;

  // Once the language is settled: the stored player, the update check and
  // the install state, sent together; the last two taken once per run.
  const startedUp = useRef(false);
  useEffect(() => {
    if (needsLanguageSetup !== false || startedUp.current) return;
    startedUp.current = true;
    checkStoredSession();
    checkForUpdates();
  }, [needsLanguageSetup, checkStoredSession, checkForUpdates]);

  async function chooseLanguage(locale: Locale) {
    setSavingLanguage(true);
    setLocale(locale);
    try {
      await markSettingsInitialized();
    } catch {
      // Offered again at the next start; the choice holds for this run.
    }
    // The choice stays, saving, until the sign-in screen's code is here.
    await whenFetched([LoginScreenPart]);
    setSavingLanguage(false);
    setNeedsLanguageSetup(false);
  }

  // The signed-in screen stays until the sign-in screen's code is here (it
  // is, but for a fetch that failed). Pack answers still to come are dropped
  // from now on.
  const { clear: clearPacks, dropAnswers: dropPackAnswers } = packList;
  const leaveToSignIn = useCallback(() => {
    const generation = ++sessionGeneration.current;
    dropPackAnswers();
    void whenFetched([LoginScreenPart]).then(() => {
      if (generation !== sessionGeneration.current) return;
      setUser(null);
      setPage("login");
      settleSession();
      clearPacks();
      setPackRequest(null);
      launch.resetIfIdle();
    });
  }, [launch, clearPacks, dropPackAnswers, settleSession]);

  const logout = useCallback(async () => {
    try {
      await authLogout();
    } catch {
      // The page signs out all the same.
    }
    leaveToSignIn();
  }, [leaveToSignIn]);

  // A session the backend gave up ends the signed-in views as a sign-out
  // does. The expired-session text also comes from a launch whose renewal
  // was refused (the tokens are kept then), so the stored-session check
  // decides: only its "nobody is signed in" leaves; otherwise the player
  // stays and the view shows its own error. One check at a time; an answer
  // that comes after a sign-out or a new sign-in is dropped.
  const signedInRef = useRef(false);
  signedInRef.current = page !== "login";
  const checkingSession = useRef(false);
  useEffect(
    () =>
      watchFailures((command, text) => {
        if (!signedInRef.current || command === "auth_get_stored_user" || checkingSession.current) return;
        if (!isSessionGone(text)) return;
        checkingSession.current = true;
        const generation = sessionGeneration.current;
        authGetStoredUser()
          .then(
            () => undefined,
            (failure: unknown) => {
              if (generation === sessionGeneration.current && signedInRef.current && saysSignedOut(errorText(failure))) {
                leaveToSignIn();
              }
            },
          )
          .finally(() => {
            checkingSession.current = false;
          });
      }),
    [leaveToSignIn],
  );

  const rememberPack = useCallback((packId: string) => {
    setLastPackId(packId);
    writeLastPackId(packId);
  }, []);

  const quickPlay = useCallback(
    (packId: string) => {
      rememberPack(packId);
      setPackRequest((previous) => ({ packId, serial: (previous?.serial ?? 0) + 1 }));
      setPage("home");
    },
    [rememberPack],
  );

  const changeShowLog = useCallback((show: boolean) => {
    setShowLog(show);
    writeShowDownloadLog(show);
  }, []);

  const inputs: ViewInputs = {
    user,
    ramMb,
    onRamChange: setRamMb,
    installDir,
    onInstallDirChange: setInstallDir,
    showLog,
    onShowLogChange: changeShowLog,
    lastPackId,
    onQuickPlay: quickPlay,
    packRequest,
    onGameLaunch: rememberPack,
    packs: packList.packs,
    packsAnswered: packList.answered,
    packsError: packList.error,
    onReloadPacks: packList.reload,
    updateRequired: updates.update !== null,
    launcherInstallState: updates.installState,
    onLogout: logout,
    launch,
  };

  const drawnContext = useMemo(() => ({ key: drawnScreen, onDrawn: setDrawnScreen }), [drawnScreen]);

  let screen: { key: string; node: ReactNode; duration: number };
  if (needsLanguageSetup === null) {
    screen = { key: "boot", node: <BootSplash />, duration: 0.2 };
  } else if (needsLanguageSetup) {
    screen = { key: "language", node: <LanguageSetupScreen onSelect={chooseLanguage} saving={savingLanguage} />, duration: 0.25 };
  } else if (page !== "login") {
    screen = {
      key: "main",
      duration: 0.3,
      node: (
        <div className="flex h-full w-full">
          <Sidebar currentPage={page} onNavigate={setPage} user={user} />
          <div className="relative min-w-0 flex-1">
            {VIEW_ENTRIES.map((view) => (
              <ViewPane key={view.id} active={page === view.id}>
                {view.render(inputs, page === view.id)}
              </ViewPane>
            ))}
          </div>
        </div>
      ),
    };
  } else if (session.check !== "settled") {
    const unreachable = session.check === "unreachable";
    screen = {
      key: "boot",
      node: (
        <BootSplash
          message={unreachable ? i18n.formatError(session.failure, "error.network") : undefined}
          retrying={unreachable ? i18n.t("app.session_retrying", session.attempt) : undefined}
        />
      ),
      duration: 0.2,
    };
  } else {
    screen = { key: "login", node: <LoginScreen onLogin={signedIn} />, duration: 0.25 };
  }

  // The banners come with the screen after the splash, also while the
  // splash stays for the stored-session check.
  const bannersShown = screen.key !== "boot";

  return (
    <div className="rift-bg flex h-full w-full flex-col overflow-hidden select-none">
      <AnimatePresence initial={false}>
        {bannersShown && updates.update && (
          <UpdateBanner key="update" version={updates.update.version} error={updates.installError} onInstall={updates.install} />
        )}
        {bannersShown && updates.showNotice && updates.installState && (
          <LaunchFileNotice
            key="notice"
            version={updates.installState.current_version}
            linkCopied={updates.linkCopied}
            onCopyLink={updates.copyDownloadLink}
            onLater={updates.dismissNotice}
          />
        )}
      </AnimatePresence>
      <TitleBar />
      <main className="relative min-h-0 flex-1">
        <DrawnScreen.Provider value={drawnContext}>
          <AnimatePresence initial={false}>
            <ScreenLayer key={screen.key} screenKey={screen.key} duration={screen.duration}>
              {screen.node}
            </ScreenLayer>
          </AnimatePresence>
        </DrawnScreen.Provider>
      </main>
    </div>
  );
}
