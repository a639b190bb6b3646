import clsx from "clsx";
import { AnimatePresence, motion } from "framer-motion";
import { useCallback, useEffect, useState } from "react";

import { useI18n } from "../i18n";
import { closeOverlay, getCasesOverlay, getFriendsOnline, openCase } from "../lib/commands";
import { useUnseenDocument } from "../lib/unseen";
import { usePolling } from "../lib/usePolling";
import type { OverlayPanelId } from "../lib/storage";
import type { CaseOpeningRead, CaseOverlayContext, CaseRead, FriendStatus } from "../lib/types";
import { CasesWidget } from "./cases/CasesWidget";
import { applyOpening, chooseCaseServers, chosenPackId, makeIdempotencyKey } from "./cases/casesRules";
import { FriendsWidget, splitFriends } from "./FriendsWidget";
import { OverlayDock } from "./OverlayDock";
import { OverlayFrame } from "./OverlayFrame";
import { useOverlayVisibility } from "./useOverlayVisibility";

export const OVERLAY_POLL_MS = 30_000;
export const CLOSE_OVERLAY_DELAY_MS = 220;

// The root of the "overlay" window: a layer over the game with the friends
// and cases panels and the dock, drawn only while the backend says shown.
export function OverlayApp() {
  const { t } = useI18n();
  const [visible, setVisible] = useOverlayVisibility();
  // Over the game while shown; a hidden window's motions stand still.
  useUnseenDocument(false);
  const [friends, setFriends] = useState<FriendStatus[]>([]);
  const [cases, setCases] = useState<CaseOverlayContext | null>(null);
  const [selectedServers, setSelectedServers] = useState<Record<string, string>>({});
  const [openingCaseId, setOpeningCaseId] = useState<string | null>(null);
  const [caseError, setCaseError] = useState<string | null>(null);
  const [open, setOpen] = useState<Record<OverlayPanelId, boolean>>({ friends: true, cases: false });

  // Each showing draws its own panels, made afresh. A hide by the backend
  // comes with the window already hidden, where no exit motion can finish,
  // so what the last showing drew is dropped at the next one whether or not
  // its exit has ended: the showings' layers are keyed by their number.
  const [showing, setShowing] = useState({ visible, count: visible ? 1 : 0 });
  if (showing.visible !== visible) setShowing({ visible, count: visible ? showing.count + 1 : showing.count });

  // Content goes at once; the backend hides the window a moment later, when
  // the exit motions are under way. The call goes out whatever happens between.
  const hideOverlay = useCallback(() => {
    setVisible(false);
    window.setTimeout(() => {
      closeOverlay().catch(() => {
        // The content is already hidden.
      });
    }, CLOSE_OVERLAY_DELAY_MS);
  }, [setVisible]);

  // Polls only while shown, each poll one call at a time; answers that
  // arrive after hiding are dropped.
  const pollFriends = useCallback(
    (current: () => boolean) =>
      getFriendsOnline().then(
        (list) => {
          if (current()) setFriends(list);
        },
        () => {},
      ),
    [],
  );
  const pollCases = useCallback(
    (current: () => boolean) =>
      getCasesOverlay().then(
        (context) => {
          if (!current()) return;
          setCases(context);
          setSelectedServers((selected) => chooseCaseServers(selected, context));
        },
        () => {},
      ),
    [],
  );
  usePolling(visible, OVERLAY_POLL_MS, pollFriends);
  usePolling(visible, OVERLAY_POLL_MS, pollCases);

  // What a showing draws; before the first one, drawn unseen once.
  const preparing = usePreparation(visible);
  const drawn = visible || preparing;
  const unseen = preparing && !visible;

  useEffect(() => {
    if (!visible) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") hideOverlay();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [visible, hideOverlay]);

  const toggleWidget = (id: OverlayPanelId) => setOpen((current) => ({ ...current, [id]: !current[id] }));

  // Refetched once after an opening; it replaces the whole context and is
  // not dropped by a hide.
  const refreshCases = () => {
    getCasesOverlay().then(setCases, () => {});
  };

  const handleOpenCase = async (item: CaseRead): Promise<CaseOpeningRead | null> => {
    const packId = chosenPackId(selectedServers, item);
    if (!packId) return null;
    if ((cases?.balance ?? 0) < item.price_giros) {
      setCaseError(t("overlay.cases_not_enough"));
      return null;
    }
    setOpeningCaseId(item.id);
    setCaseError(null);
    try {
      const opening = await openCase(item.id, packId, makeIdempotencyKey());
      setCases((current) => (current ? applyOpening(current, opening) : current));
      refreshCases();
      return opening;
    } catch (failure) {
      setCaseError(failure instanceof Error ? failure.message : t("overlay.cases_error"));
      return null;
    } finally {
      setOpeningCaseId(null);
    }
  };

  const onlineCount = splitFriends(friends).online.length;

  return (
    <div
      data-testid="overlay-root"
      data-visible={visible ? "true" : "false"}
      data-preparing={unseen ? "true" : undefined}
      className={clsx(
        "fixed inset-0 overflow-hidden",
        visible ? "pointer-events-auto" : "pointer-events-none",
        // Unseen, should the window be mapped before the showing's signal.
        unseen && "opacity-0",
      )}
      aria-hidden={unseen ? true : undefined}
      inert={unseen}
    >
      <AnimatePresence key={`backdrop-${showing.count}`}>
        {drawn && (
          <motion.div
            key="backdrop"
            data-testid="overlay-backdrop"
            className="overlay-backdrop absolute inset-0"
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            exit={{ opacity: 0 }}
            transition={{ duration: 0.2 }}
            onClick={hideOverlay}
          />
        )}
      </AnimatePresence>
      {drawn && <OverlayFrame />}
      <AnimatePresence key={`layers-${showing.count}`}>
        {drawn && open.friends && <FriendsWidget key="friends" friends={friends} onClose={() => toggleWidget("friends")} />}
        {drawn && open.cases && (
          <CasesWidget
            key="cases"
            context={cases}
            selectedServers={selectedServers}
            setSelectedServers={setSelectedServers}
            openingCaseId={openingCaseId}
            caseError={caseError}
            onOpenCase={handleOpenCase}
            onClose={() => toggleWidget("cases")}
          />
        )}
        {drawn && (
          <OverlayDock
            key="dock"
            friendsOpen={open.friends}
            casesOpen={open.cases}
            friendsCount={friends.length}
            onlineCount={onlineCount}
            balance={cases?.balance ?? 0}
            onToggleFriends={() => toggleWidget("friends")}
            onToggleCases={() => toggleWidget("cases")}
            onClose={hideOverlay}
          />
        )}
      </AnimatePresence>
    </div>
  );
}

// The first showing would draw much that the page has never drawn before
// (its panels, their styles, layout and text, their motions), and took
// seconds where a later showing takes a fraction of one. So while the window
// is still hidden (it is created when the game starts), what a showing draws
// is drawn once, unseen (the root transparent, taking no input) and laid out,
// then let go as a hide lets go, its exits left to run; the first showing then
// comes about as quickly as a later one, with its fade. A hidden overlay makes
// no calls: the panels are drawn with what they show before any answer.
function usePreparation(visible: boolean): boolean {
  const [preparing, setPreparing] = useState(true);
  useEffect(() => {
    if (!preparing) return;
    if (visible) {
      setPreparing(false);
      return;
    }
    let current = true;
    const layOut = () => document.body.getBoundingClientRect();
    layOut();
    // Laid out again once any font the layout asked for has come.
    const fonts: Promise<unknown> = typeof document.fonts === "undefined" ? Promise.resolve() : document.fonts.ready;
    const done = () => {
      if (!current) return;
      layOut();
      setPreparing(false);
    };
    fonts.then(done, done);
    return () => {
      current = false;
    };
  }, [preparing, visible]);
  return preparing;
}
