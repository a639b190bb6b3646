// One listener wrapper per backend event. Each resolves with the function that
// ends the subscription; a view subscribes when it mounts and calls every
// returned function when it unmounts.
import { listen, type Unlisten } from "./bridge";
import type {
  DownloadFileStatus,
  DownloadProgress,
  GameLogLine,
  JavaProgress,
  LaunchStatus,
  SyncRemoved,
} from "./types";

export function onDownloadProgress(callback: (payload: DownloadProgress) => void): Promise<Unlisten> {
  return listen<DownloadProgress>("download:progress", callback);
}

export function onDownloadFile(callback: (payload: DownloadFileStatus) => void): Promise<Unlisten> {
  return listen<DownloadFileStatus>("download:file", callback);
}

export function onJavaProgress(callback: (payload: JavaProgress) => void): Promise<Unlisten> {
  return listen<JavaProgress>("java:progress", callback);
}

export function onLaunchStatus(callback: (payload: LaunchStatus) => void): Promise<Unlisten> {
  return listen<LaunchStatus>("launch:status", callback);
}

export function onSyncRemoved(callback: (payload: SyncRemoved) => void): Promise<Unlisten> {
  return listen<SyncRemoved>("sync:removed", callback);
}

export function onGameLog(callback: (payload: GameLogLine) => void): Promise<Unlisten> {
  return listen<GameLogLine>("game:log", callback);
}

// For effect clean-ups: ends the subscription at once, or as soon as it is
// made when the clean-up runs first (a view unmounted before the shell
// answered). A failed subscription leaves nothing to end.
export function endWhenReady(pending: Promise<Unlisten>): () => void {
  let ended = false;
  let unlisten: Unlisten | undefined;
  pending.then(
    (fn) => {
      if (ended) fn();
      else unlisten = fn;
    },
    () => undefined,
  );
  return () => {
    ended = true;
    unlisten?.();
  };
}
