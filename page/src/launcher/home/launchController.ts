// The launch sequence and its state: phase, progress, speed, launch log and
// error. It lives in the launcher window above the sign-in state, so a game
// that runs or a launch under way keeps play disabled across a sign-out and
// the next sign-in.
//
// A sync sends several events for every file, tens of thousands in a row:
// each is applied at once at a constant cost (the log keeps its newest lines
// without copying them), and the subscribers hear of a run of them once, when
// the task that delivered them ends, so the page draws a delivered batch once.
// (Not by animation frame: a page whose clock is held, as in its tests, would
// then never hear of them.) The steps of the sequence itself are told at once.
import type { TextKey } from "../../i18n";
import * as commands from "../../lib/commands";
import type {
  DownloadFileStatus,
  DownloadProgress,
  JavaProgress,
  LaunchStatus,
  PackSummary,
  SyncRemoved,
} from "../../lib/types";
import {
  CappedList,
  LAUNCH_LOG_KEEP,
  downloadFileLine,
  isBusy,
  nextSpeed,
  type LaunchPhase,
  type SpeedSample,
} from "./launchRules";

export interface LaunchLogEntry {
  id: number;
  time: string;
  message: string;
}

export interface LaunchState {
  phase: LaunchPhase;
  // As the last progress event gave it; null counts as 0 when shown.
  percent: number | null;
  label: string;
  downloadedBytes: number;
  totalBytes: number;
  speed: number;
  sample: SpeedSample;
  log: LaunchLogEntry[];
  error: string | null;
  // Set by the first launch; the log strip shows from then on.
  logArmed: boolean;
}

export const INITIAL_LAUNCH_STATE: LaunchState = {
  phase: "idle",
  percent: 0,
  label: "",
  downloadedBytes: 0,
  totalBytes: 0,
  speed: 0,
  sample: { bytes: 0, at: 0 },
  log: [],
  error: null,
  logArmed: false,
};

export interface LaunchTexts {
  t(key: TextKey, ...args: unknown[]): string;
  formatError(error: unknown, fallbackKey: TextKey): string;
}

export interface LaunchCommands {
  checkJava(version: number): Promise<boolean>;
  downloadJava(version: number): Promise<void>;
  downloadPack(packId: string, optionalFileIds: string[]): Promise<void>;
  launchGame(packId: string, ramMb: number, optionalFileIds: string[]): Promise<void>;
}

export interface LaunchDeps {
  // The texts of the current language, read at the moment a line is written.
  texts(): LaunchTexts;
  commands: LaunchCommands;
  now(): number;
  timeOfDay(): string;
  // Runs the callback once the current task's own work is done.
  afterTask(callback: () => void): void;
}

export interface LaunchRequest {
  pack: PackSummary;
  ramMb: number;
  // Asked after the Java step; the choice behind it is taken at the press.
  optionalIds(): Promise<string[]>;
  // Called when a launch really begins (not for a pack that cannot be downloaded).
  onBegin?(packId: string): void;
}

// The local time of day as the default locale writes it (to the second):
// formatted once a second, not once a line.
function timeOfDayBySecond(): () => string {
  let second = Number.NaN;
  let text = "";
  return () => {
    const now = Date.now();
    const current = Math.floor(now / 1000);
    if (current !== second) {
      second = current;
      text = new Date(now).toLocaleTimeString();
    }
    return text;
  };
}

const DEFAULT_DEPS: Omit<LaunchDeps, "texts"> = {
  commands,
  now: () => Date.now(),
  timeOfDay: timeOfDayBySecond(),
  afterTask: (callback) => queueMicrotask(callback),
};

type LaunchFields = Omit<LaunchState, "log">;

function withoutLog(state: LaunchState): LaunchFields {
  const fields: Partial<LaunchState> = { ...state };
  delete fields.log;
  return fields as LaunchFields;
}

export class LaunchController {
  private fields: LaunchFields;
  private readonly log = new CappedList<LaunchLogEntry>(LAUNCH_LOG_KEEP);
  // The state as last handed out; null once something changed since.
  private snapshot: LaunchState | null = INITIAL_LAUNCH_STATE;
  private readonly listeners = new Set<() => void>();
  private notifyPending = false;
  private nextLogId = 1;
  private readonly deps: LaunchDeps;

  constructor(deps: Partial<LaunchDeps> & Pick<LaunchDeps, "texts">) {
    this.deps = { ...DEFAULT_DEPS, ...deps };
    this.fields = withoutLog(INITIAL_LAUNCH_STATE);
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getSnapshot = (): LaunchState => {
    if (this.snapshot === null) this.snapshot = { ...this.fields, log: this.log.toArray() };
    return this.snapshot;
  };

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }

  // Events: applied now, told once their task is done (however many came).
  private notifySoon(): void {
    if (this.notifyPending) return;
    this.notifyPending = true;
    this.deps.afterTask(() => {
      this.notifyPending = false;
      this.notify();
    });
  }

  private apply(change: Partial<LaunchState>): void {
    const { log, ...fields } = change;
    if (log !== undefined) this.log.reset(log);
    this.fields = { ...this.fields, ...fields };
    this.snapshot = null;
  }

  // A step of the sequence: told at once.
  private update(change: Partial<LaunchState>): void {
    this.apply(change);
    this.notify();
  }

  private entry(message: string): LaunchLogEntry {
    return { id: this.nextLogId++, time: this.deps.timeOfDay(), message };
  }

  private logSoon(message: string): void {
    this.log.append(this.entry(message));
    this.snapshot = null;
    this.notifySoon();
  }

  readonly appendLog = (message: string): void => {
    this.log.append(this.entry(message));
    this.snapshot = null;
    this.notify();
  };

  private say(key: TextKey, ...args: unknown[]): void {
    this.appendLog(this.deps.texts().t(key, ...args));
  }

  private stage(phase: LaunchPhase, labelKey: TextKey, percent: number): void {
    this.update({ phase, percent, label: this.deps.texts().t(labelKey) });
  }

  // A second launch cannot start while one is under way or a game runs.
  canLaunch(): boolean {
    return !isBusy(this.fields.phase) && this.fields.phase !== "running";
  }

  async launch(request: LaunchRequest): Promise<void> {
    if (!this.canLaunch()) return;
    const { pack } = request;
    const { t, formatError } = this.deps.texts();
    if (pack.can_download === false) {
      const message = t("home.dev_pack_locked");
      this.update({ error: message, phase: "error" });
      this.appendLog(message);
      return;
    }

    request.onBegin?.(pack.id);
    this.update({
      error: null,
      log: [],
      percent: 0,
      downloadedBytes: 0,
      totalBytes: 0,
      speed: 0,
      sample: { bytes: 0, at: this.deps.now() },
      logArmed: true,
    });

    const { checkJava, downloadJava, downloadPack, launchGame } = this.deps.commands;
    const version = pack.java_version;
    // Busy from here on, before the first call is answered.
    this.stage("checking_java", "home.checking_java", 0);
    this.say("home.checking_java_ver", version);
    try {
      if ((await checkJava(version)) === true) {
        this.say("home.java_found", version);
      } else {
        this.stage("downloading_java", "home.downloading_java", 0);
        this.say("home.java_not_found", version);
        await downloadJava(version);
        this.say("home.java_installed");
      }

      this.stage("downloading_pack", "home.checking_files", 0);
      this.say("home.checking_files_log");
      const ids = await request.optionalIds();
      await downloadPack(pack.id, ids);
      this.say("home.files_ok");

      this.stage("launching", "home.launching", 100);
      this.say("home.launching_mc");
      // The phase moves on with the launch:status events, which come before
      // this answer.
      await launchGame(pack.id, request.ramMb, ids);
    } catch (error) {
      // A failed launch always says so: a blank text would leave an empty banner.
      const formatted = formatError(error, "home.error_occurred");
      const message = formatted.trim() === "" ? t("home.error_occurred") : formatted;
      this.update({ error: message, phase: "error" });
      this.say("home.error_log", message);
    }
  }

  private progress(percent: number | null, downloadedBytes: number, totalBytes: number, label: string): void {
    const { speed, sample } = nextSpeed(this.fields.speed, this.fields.sample, downloadedBytes, this.deps.now());
    this.apply({ percent, downloadedBytes, totalBytes, label, speed, sample });
    this.notifySoon();
  }

  readonly onDownloadProgress = (payload: DownloadProgress): void => {
    this.progress(payload.percent, payload.downloaded_bytes, payload.total_bytes, `${payload.current} / ${payload.total}`);
  };

  readonly onJavaProgress = (payload: JavaProgress): void => {
    this.progress(payload.percent, payload.downloaded_bytes, payload.total_bytes, `Java: ${payload.done} / ${payload.total}`);
  };

  readonly onDownloadFile = (payload: DownloadFileStatus): void => {
    this.logSoon(downloadFileLine(payload.path, payload.status));
  };

  readonly onSyncRemoved = (payload: SyncRemoved): void => {
    this.logSoon(`✗ ${this.deps.texts().t("home.removed", payload.path)}`);
  };

  readonly onLaunchStatus = (payload: LaunchStatus): void => {
    switch (payload.status) {
      case "starting":
        this.update({ phase: "launching" });
        this.say("home.starting_game");
        break;
      case "running":
        this.update({ phase: "running" });
        this.say("home.game_started");
        break;
      case "stopped":
        this.update({ phase: "done" });
        this.say("home.game_stopped");
        break;
      default:
        break;
    }
  };

  // At sign-out: the next player starts with a clean play page, unless a
  // launch is under way or a game runs, whose state must stay.
  resetIfIdle(): void {
    if (this.canLaunch()) this.update({ ...INITIAL_LAUNCH_STATE });
  }
}
