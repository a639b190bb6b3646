import clsx from "clsx";
import { AnimatePresence, motion } from "framer-motion";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";

import { ArrowDownIcon, BinIcon, CloseIcon, CopyIcon, StopIcon, TerminalIcon } from "../../components/icons";
import { useI18n } from "../../i18n";
import { killGame } from "../../lib/commands";
import { endWhenReady, onGameLog } from "../../lib/events";
import { useCoveringDialog } from "../../lib/unseen";
import type { GameLogLine } from "../../lib/types";
import {
  COPIED_MS,
  GAME_LOG_ROW_PX,
  GameLogInbox,
  appendLines,
  followsEnd,
  gameLogText,
  isStderr,
  rowsInView,
} from "./gameLogRules";

export interface GameLogDialogProps {
  open: boolean;
  onClose(): void;
}

// The game console. It collects the game's lines from the moment the play
// page mounts, whether it is open or not, and draws them as text only.
export function GameLogDialog({ open, onClose }: GameLogDialogProps) {
  const { t, tCount } = useI18n();
  // The lines held: the events' own payloads, so a flood makes no object per
  // line.
  const [lines, setLines] = useState<readonly GameLogLine[]>([]);
  const [follow, setFollow] = useState(true);
  const [copied, setCopied] = useState(false);
  const [stopping, setStopping] = useState(false);
  // Where the line list is scrolled and how high it is, for the rows in view.
  const [view, setView] = useState({ top: 0, height: 0 });
  const list = useRef<HTMLDivElement>(null);
  const backdrop = useRef<HTMLDivElement>(null);
  const inbox = useRef<GameLogInbox<GameLogLine> | undefined>(undefined);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    const lineInbox = new GameLogInbox<GameLogLine>((incoming) => {
      setLines((previous) => appendLines(previous, incoming));
    });
    inbox.current = lineInbox;
    const end = endWhenReady(
      onGameLog((payload) => {
        lineInbox.add(
          typeof payload.stream === "string" && typeof payload.line === "string"
            ? payload
            : { stream: String(payload.stream), line: String(payload.line) },
        );
      }),
    );
    return () => {
      end();
      lineInbox.close();
      clearTimeout(copiedTimer.current);
    };
  }, []);

  // Closed, the console draws nothing: the lines wait in the inbox (the
  // newest of them) until it opens.
  useEffect(() => {
    inbox.current?.hold(!open);
  }, [open]);

  function clear() {
    // Lines heard before the press and not drawn yet go too.
    inbox.current?.take();
    setLines([]);
  }

  // The launcher behind the console stands still while it is open.
  useCoveringDialog(open, backdrop);

  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    if (follow) element.scrollTop = element.scrollHeight;
    noteView(element);
  }, [lines, follow, open]);

  function noteView(element: HTMLDivElement) {
    const top = element.scrollTop;
    const height = element.clientHeight;
    setView((previous) => (previous.top === top && previous.height === height ? previous : { top, height }));
  }

  function scrollToEnd() {
    setFollow(true);
    const element = list.current;
    if (element) {
      element.scrollTop = element.scrollHeight;
      noteView(element);
    }
  }

  // Before the list was measured, as many rows as a tall window shows.
  const [first, end] = rowsInView(lines.length, view.top, view.height || 1200);

  async function copy() {
    try {
      await navigator.clipboard.writeText(gameLogText(lines));
    } catch {
      return;
    }
    setCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  }

  async function stop() {
    setStopping(true);
    try {
      await killGame();
    } catch {
      // The end of the game reaches the play page as launch:status "stopped".
    } finally {
      setStopping(false);
    }
  }

  return createPortal(
    <AnimatePresence>
      {open && (
        <motion.div
          key="backdrop"
          ref={backdrop}
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          transition={{ duration: 0.2 }}
          className="fixed inset-0 z-50 flex items-center justify-center bg-black/70 backdrop-blur-[2px]"
          onClick={(event) => {
            if (event.target === event.currentTarget) onClose();
          }}
        >
          <motion.section
            role="dialog"
            aria-modal="true"
            aria-label={t("game_log.title")}
            initial={{ opacity: 0, scale: 0.95, y: 10 }}
            animate={{ opacity: 1, scale: 1, y: 0 }}
            exit={{ opacity: 0, scale: 0.95, y: 10 }}
            transition={{ duration: 0.2, ease: "easeOut" }}
            className="panel-shell flex h-[74vh] w-[92vw] max-w-[768px] flex-col overflow-hidden"
          >
            <header className="flex items-center gap-3 border-b border-white/6 px-4 py-3">
              <span className="flex h-8 w-8 items-center justify-center rounded-md bg-primary/10 text-primary">
                <TerminalIcon size={16} />
              </span>
              <div className="min-w-0 flex-1">
                <div className="panel-caption">{t("game_log.open")}</div>
                <div className="flex items-baseline gap-2">
                  <h2 className="text-sm font-semibold text-foreground">{t("game_log.title")}</h2>
                  <span className="font-mono text-[11px] text-muted-foreground" data-testid="game-log-count">
                    {lines.length} {tCount("game_log.lines", lines.length)}
                  </span>
                </div>
              </div>
              <button
                type="button"
                aria-label={t("app.window_close")}
                onClick={onClose}
                className="flex h-8 w-8 items-center justify-center rounded-md text-muted-foreground transition-colors hover:bg-white/8 hover:text-foreground"
              >
                <CloseIcon size={16} />
              </button>
            </header>

            <div
              ref={list}
              data-testid="game-log-lines"
              onScroll={(event) => {
                const element = event.currentTarget;
                setFollow(followsEnd(element.scrollHeight, element.scrollTop, element.clientHeight));
                noteView(element);
              }}
              className="game-log-text min-h-0 flex-1 overflow-auto bg-black/25 px-3 py-2 font-mono text-[11px] leading-[18px]"
            >
              {lines.length === 0 ? (
                <div className="flex h-full items-center justify-center text-muted-foreground/60">{t("game_log.empty")}</div>
              ) : (
                <div className="w-max min-w-full" style={{ height: lines.length * GAME_LOG_ROW_PX }}>
                  <div style={{ height: first * GAME_LOG_ROW_PX }} />
                  {lines.slice(first, end).map((line, i) => {
                    const stderr = isStderr(line);
                    return (
                      <div
                        // A row is its place in view, not its line: as a flood
                        // moves the lines along, the rows keep their elements
                        // and change their texts.
                        key={i}
                        className="flex items-center gap-2"
                        style={{ height: GAME_LOG_ROW_PX }}
                        data-stream={stderr ? "stderr" : "stdout"}
                      >
                        <span
                          className={clsx(
                            "shrink-0 rounded px-1 text-[9px] leading-[14px] font-semibold select-none",
                            stderr ? "bg-red-500/15 text-red-400" : "bg-white/6 text-muted-foreground/70",
                          )}
                        >
                          {stderr ? "ERR" : "OUT"}
                        </span>
                        <span className={clsx("whitespace-pre select-text", stderr ? "text-red-400" : "text-muted-foreground")}>
                          {line.line}
                        </span>
                      </div>
                    );
                  })}
                </div>
              )}
            </div>

            {!follow && lines.length > 0 && (
              <button
                type="button"
                onClick={scrollToEnd}
                className="flex items-center justify-center gap-1.5 border-t border-white/6 bg-primary/8 py-1.5 text-xs text-primary transition-colors hover:bg-primary/14"
              >
                <ArrowDownIcon size={13} />
                {t("game_log.scroll_bottom")}
              </button>
            )}

            <footer className="flex items-center gap-2 border-t border-white/6 px-4 py-3">
              <button type="button" onClick={copy} className="signal-button flex items-center gap-1.5 rounded-md px-3 py-1.5 text-xs text-foreground">
                <CopyIcon size={13} />
                {copied ? t("game_log.copied") : t("game_log.copy")}
              </button>
              <button
                type="button"
                onClick={clear}
                className="signal-button flex items-center gap-1.5 rounded-md px-3 py-1.5 text-xs text-foreground"
              >
                <BinIcon size={13} />
                {t("game_log.clear")}
              </button>
              <span className="flex-1" />
              <button
                type="button"
                onClick={stop}
                disabled={stopping}
                className="flex items-center gap-1.5 rounded-md bg-red-500/80 px-3 py-1.5 text-xs font-medium text-white transition-colors enabled:hover:bg-red-400/90 disabled:opacity-60"
              >
                <StopIcon size={13} />
                {stopping ? t("game_log.killing") : t("game_log.kill")}
              </button>
            </footer>
          </motion.section>
        </motion.div>
      )}
    </AnimatePresence>,
    document.body,
  );
}
