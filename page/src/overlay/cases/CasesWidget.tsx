import clsx from "clsx";
import { AnimatePresence, motion } from "framer-motion";
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";

import { useI18n } from "../../i18n";
import { revealInBox } from "../../lib/reveal";
import type { CaseOpeningRead, CaseOverlayContext, CaseRead } from "../../lib/types";
import { PANELS } from "../geometry";
import { OverlayWidget } from "../OverlayWidget";
import { CaseImage, CaseLetter, RarityBadge, RewardIcon, StatTile } from "./CaseParts";
import { CaseReel } from "./CaseReel";
import {
  buildReel,
  chosenPackId,
  INITIAL_REEL,
  nextChosenCaseId,
  openButtonState,
  pickLocalized,
  rarityStyle,
  RECENT_OPENINGS_SHOWN,
  REEL_DEFAULT_WIDTH_PX,
  resolveCaseImageUrl,
  shownCase,
  type ReelState,
} from "./casesRules";

export interface CasesWidgetProps {
  context: CaseOverlayContext | null;
  selectedServers: Record<string, string>;
  setSelectedServers: Dispatch<SetStateAction<Record<string, string>>>;
  openingCaseId: string | null;
  caseError: string | null;
  onOpenCase(item: CaseRead): Promise<CaseOpeningRead | null>;
  onClose(): void;
}

// The cases panel. Its own state (chosen case, reel, reel width) is made
// afresh each time it mounts; the context and the opening live in the root.
export function CasesWidget({ context, selectedServers, setSelectedServers, openingCaseId, caseError, onOpenCase, onClose }: CasesWidgetProps) {
  const { t, locale } = useI18n();
  const spec = PANELS.cases;
  const listed = context?.cases;
  const cases = listed ?? [];
  const [chosenId, setChosenId] = useState<string | null>(() => nextChosenCaseId(null, cases));
  const [reel, setReel] = useState<ReelState>(INITIAL_REEL);
  const [reelWidth, setReelWidth] = useState(REEL_DEFAULT_WIDTH_PX);
  const detail = useRef<HTMLDivElement>(null);
  const reelArea = useRef<HTMLDivElement>(null);
  const reelBox = useRef<HTMLDivElement>(null);
  const resultBox = useRef<HTMLDivElement>(null);

  // The detail column scrolls, and in a small game window the reel and the
  // result lie below what shows of it: a spin brings the reel into view, its
  // end the result (keeping as much of the reel above it as fits).
  useEffect(() => {
    const box = detail.current;
    if (!box) return;
    const parts = reel.status === "spinning" ? [reelArea.current, reelBox.current] : reel.status === "done" ? [resultBox.current] : [];
    revealInBox(box, parts.filter((part): part is HTMLDivElement => part !== null));
  }, [reel.status, reel.nonce]);

  useEffect(() => {
    setChosenId((current) => nextChosenCaseId(current, listed ?? []));
  }, [listed]);

  const onSpinEnd = useCallback(() => {
    setReel((current) => (current.status === "spinning" ? { ...current, status: "done" } : current));
  }, []);

  const meta = context
    ? `${t("overlay.cases_balance")}: ${context.balance} · ${context.active_pack_name ?? t("overlay.cases_select_server")}`
    : t("overlay.cases_loading");

  const item = shownCase(chosenId, cases);

  const open = async (target: CaseRead) => {
    setReel((current) => ({ ...current, status: "requesting", caseId: target.id, result: null, nonce: current.nonce + 1 }));
    const opening = await onOpenCase(target);
    if (!opening) {
      setReel((current) => ({ ...current, status: "idle", caseId: null, result: null }));
      return;
    }
    const built = buildReel(target, opening, locale);
    setReel((current) => ({
      status: "spinning",
      caseId: target.id,
      items: built.items,
      targetIndex: built.targetIndex,
      result: opening,
      nonce: current.nonce + 1,
    }));
  };

  return (
    <OverlayWidget
      id={spec.id}
      title={t(spec.title)}
      kicker={t(spec.kicker)}
      meta={meta}
      defaultPos={spec.defaultPos}
      defaultSize={spec.defaultSize}
      minSize={spec.minSize}
      onClose={onClose}
    >
      {!context ? (
        <div className="flex flex-1 items-center justify-center" data-testid="cases-loading">
          <span className="h-9 w-9 animate-spin rounded-full border-2 border-primary/25 border-t-primary" />
        </div>
      ) : cases.length === 0 || !item ? (
        <div className="flex flex-1 flex-col items-center justify-center gap-3" data-testid="cases-empty">
          <span className="steel-slot flex h-16 w-16 items-center justify-center">
            <CaseLetter size={48} />
          </span>
          <span className="text-sm text-white/60">{t("overlay.cases_empty")}</span>
        </div>
      ) : (
        <div className="flex min-h-0 flex-1">
          <CaseList
            context={context}
            shownId={item.id}
            onChoose={setChosenId}
          />
          <div ref={detail} className="relative min-h-0 min-w-0 flex-1 overflow-y-auto p-4" data-testid="case-detail">
            <CaseDetail
              context={context}
              item={item}
              packId={chosenPackId(selectedServers, item)}
              onChooseServer={(packId) => setSelectedServers((current) => ({ ...current, [item.id]: packId }))}
              openingCaseId={openingCaseId}
              caseError={caseError}
              reel={reel}
              onOpen={() => void open(item)}
            />
            <div ref={reelArea} className="pt-4" data-testid="case-reel-area">
              <div className="flex items-center justify-between">
                <span className="panel-caption">{t("overlay.cases_reel_ready")}</span>
                <span className="panel-caption" data-testid="reel-caption">
                  {reel.status === "spinning" ? t("overlay.cases_spinning") : "VornDrop v1"}
                </span>
              </div>
              <div ref={reelBox} className="mt-2">
                <CaseReel reel={reel} width={reelWidth} onWidth={setReelWidth} onSpinEnd={onSpinEnd} />
              </div>
            </div>
            <AnimatePresence>
              {reel.status === "done" && reel.result && (
                <motion.div
                  ref={resultBox}
                  key={`result-${reel.nonce}`}
                  data-testid="case-result"
                  className="mt-3 flex items-center gap-4 rounded-xl border border-amber-300/35 bg-amber-400/8 px-4 py-3"
                  initial={{ opacity: 0, scale: 0.94, y: 10 }}
                  animate={{ opacity: 1, scale: 1, y: 0 }}
                  exit={{ opacity: 0, scale: 0.94, y: 10 }}
                  transition={{ duration: 0.22 }}
                >
                  <div className="min-w-0 flex-1">
                    <div className="panel-caption">{t("overlay.cases_result")}</div>
                    <div className="truncate text-xl font-bold text-white" data-testid="case-result-title">
                      {reel.result.reward_title}
                    </div>
                  </div>
                  <RarityBadge rarity={reel.result.reward_rarity} />
                  <span className="font-mono text-[11px] text-white/60">{t("overlay.cases_status", reel.result.grant_status)}</span>
                </motion.div>
              )}
            </AnimatePresence>
            <div className="panel-caption mt-4">{t("overlay.cases_rewards")}</div>
            <div className="mt-2 grid grid-cols-2 gap-2" data-testid="case-rewards">
              {item.rewards.map((reward) => {
                const style = rarityStyle(reward.rarity);
                return (
                  <div key={reward.id} className={clsx("flex items-center gap-3 rounded-lg border bg-white/3 px-3 py-2", style.border)}>
                    <span className={clsx("flex h-8 w-8 shrink-0 items-center justify-center rounded-md border", style.badge)}>
                      <RewardIcon icon={reward.icon} fallback={style.glyph} size={22} />
                    </span>
                    <div className="min-w-0">
                      <div className="truncate text-[13px] text-white">{pickLocalized(locale, reward.title_ru, reward.title_uk)}</div>
                      <div className={clsx("truncate font-mono text-[10px]", style.text)}>
                        {`${style.label} · ${String(reward.chance_percent)}%`}
                      </div>
                    </div>
                  </div>
                );
              })}
            </div>
            <div className="panel-caption mt-4">{t("overlay.cases_recent")}</div>
            <div className="mt-2 flex flex-col gap-1.5" data-testid="case-recent">
              {context.recent_openings.length === 0 ? (
                <span className="text-[12px] text-white/40">{t("overlay.cases_no_history")}</span>
              ) : (
                context.recent_openings.slice(0, RECENT_OPENINGS_SHOWN).map((entry) => (
                  <div key={entry.id} data-testid="case-recent-row" className="flex items-center justify-between gap-2 rounded-md bg-white/4 px-3 py-1.5">
                    <span className="truncate text-[12px] text-white/85">{entry.reward_title}</span>
                    <RarityBadge rarity={entry.reward_rarity} compact />
                  </div>
                ))
              )}
            </div>
          </div>
        </div>
      )}
    </OverlayWidget>
  );
}

function CaseList({ context, shownId, onChoose }: { context: CaseOverlayContext; shownId: string; onChoose(id: string): void }) {
  const { t, tCount, locale } = useI18n();
  return (
    <div className="flex w-[240px] shrink-0 flex-col gap-2 overflow-y-auto border-r border-white/8 p-3" data-testid="case-list">
      <div className="grid grid-cols-2 gap-2">
        <StatTile label={t("overlay.cases_balance")} value={context.balance} />
        <StatTile label={t("overlay.cases_count")} value={context.cases.length} />
      </div>
      <div className="panel-caption mt-1">{t("overlay.cases_pick_case")}</div>
      {context.cases.map((entry) => {
        const image = resolveCaseImageUrl(entry.image_url);
        const shown = entry.id === shownId;
        return (
          <button
            key={entry.id}
            type="button"
            data-testid="case-list-item"
            aria-pressed={shown}
            className={clsx(
              "flex items-center gap-3 rounded-xl border px-2 py-2 text-left transition",
              shown ? "border-primary/45 bg-primary/10" : "border-white/8 bg-white/3 hover:border-primary/25",
            )}
            onClick={() => onChoose(entry.id)}
          >
            <span className="flex h-12 w-12 shrink-0 items-center justify-center overflow-hidden rounded-lg bg-black/30">
              <CaseImage src={image} size={48} letter={40} />
            </span>
            <span className="min-w-0 flex-1">
              <span className="block truncate text-[13px] font-medium text-white">{pickLocalized(locale, entry.name_ru, entry.name_uk)}</span>
              <span className="block font-mono text-[11px] text-secondary">{tCount("overlay.cases_price", entry.price_giros)}</span>
            </span>
            <span className={clsx("h-2 w-2 shrink-0 rounded-full", shown ? "bg-primary shadow-[0_0_8px_hsl(var(--primary))]" : "bg-white/15")} />
          </button>
        );
      })}
    </div>
  );
}

interface CaseDetailProps {
  context: CaseOverlayContext;
  item: CaseRead;
  packId: string;
  onChooseServer(packId: string): void;
  openingCaseId: string | null;
  caseError: string | null;
  reel: ReelState;
  onOpen(): void;
}

function CaseDetail({ context, item, packId, onChooseServer, openingCaseId, caseError, reel, onOpen }: CaseDetailProps) {
  const { t, tCount, locale } = useI18n();
  const image = resolveCaseImageUrl(item.image_url);
  const button = openButtonState({
    packId,
    balance: context.balance,
    price: item.price_giros,
    openingCaseId,
    reel,
    shownCaseId: item.id,
  });
  return (
    <div>
      <div className="flex gap-4">
        <div className="relative flex h-32 w-32 shrink-0 items-center justify-center overflow-hidden rounded-xl border border-white/10 bg-black/30">
          <CaseImage src={image} size={128} letter={96} />
          <span className="absolute bottom-1.5 left-1.5 rounded bg-black/60 px-1.5 py-0.5 font-mono text-[10px] text-white/80">
            {`${item.rewards.length} loot`}
          </span>
        </div>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <span className="panel-caption">{t("overlay.cases_pick_case")}</span>
            <span className="rounded-full border border-secondary/40 bg-secondary/10 px-2 py-0.5 font-mono text-[10px] text-secondary">
              {tCount("overlay.cases_price", item.price_giros)}
            </span>
          </div>
          <h3 className="mt-1 truncate text-2xl font-bold text-white" data-testid="case-name">
            {pickLocalized(locale, item.name_ru, item.name_uk)}
          </h3>
        </div>
      </div>
      {/* Across the whole column, so that the longer labels have room. */}
      <div className="mt-3 grid grid-cols-3 gap-2">
        <StatTile label={t("overlay.cases_balance")} value={context.balance} />
        <StatTile label={t("overlay.cases_rewards")} value={item.rewards.length} />
        <StatTile label={t("overlay.cases_recent")} value={context.recent_openings.length} />
      </div>
      <div className="mt-3 grid gap-2" style={{ gridTemplateColumns: "minmax(0, 1fr) 160px" }}>
        <div className="relative min-w-0">
        <select
          data-testid="case-server"
          className="h-10 w-full min-w-0 appearance-none rounded-lg border border-white/12 bg-input pl-3 pr-8 text-sm text-white outline-none focus:border-primary/60"
          value={packId}
          onChange={(event) => onChooseServer(event.target.value)}
        >
          {item.servers.length === 0 ? (
            <option value="">{t("overlay.cases_select_server")}</option>
          ) : (
            item.servers.map((server) => (
              <option key={server.pack_id} value={server.pack_id}>
                {server.name}
              </option>
            ))
          )}
        </select>
        <span className="pointer-events-none absolute right-3 top-1/2 -translate-y-1/2 text-[10px] text-white/50" aria-hidden="true">
          {"\u25BC"}
        </span>
        </div>
        <button
          type="button"
          data-testid="case-open"
          disabled={!button.enabled}
          className="gradient-primary h-10 rounded-lg text-sm font-semibold text-primary-foreground transition disabled:cursor-not-allowed disabled:opacity-45"
          onClick={onOpen}
        >
          {t(button.label)}
        </button>
      </div>
      {caseError && (
        <div data-testid="case-error" className="mt-2 rounded-lg border border-red-400/40 bg-red-500/12 px-3 py-2 text-[13px] text-red-200">
          {caseError}
        </div>
      )}
    </div>
  );
}
