import { ActionButton } from "../../components/ActionButton";
import { ClockIcon, PlayIcon } from "../../components/icons";
import { useI18n } from "../../i18n";
import type { PackSummary } from "../../lib/types";
import { isLocked } from "./launchRules";

export interface PackActionButtonProps {
  pack: PackSummary;
  place: "detail" | "row";
  selected: boolean;
  busy: boolean;
  running: boolean;
  updateRequired: boolean;
  onPlay(pack: PackSummary): void;
  onOpenConsole(): void;
}

// The same rule in the detail panel and in every row: an update comes first,
// then the console of the running game, then play.
export function PackActionButton({ pack, place, selected, busy, running, updateRequired, onPlay, onOpenConsole }: PackActionButtonProps) {
  const { t } = useI18n();
  const inRow = place === "row";
  const size = inRow ? "shrink-0 px-3! py-1.5! text-xs!" : "w-full py-2.5! text-base! tracking-[0.14em]";

  if (updateRequired) {
    return (
      <ActionButton variant="secondary" disabled className={size}>
        {inRow && <ClockIcon size={13} />}
        {t("home.update_required")}
      </ActionButton>
    );
  }
  if (running && selected) {
    return (
      <ActionButton variant="secondary" className={size} onClick={onOpenConsole}>
        <span className="h-2 w-2 animate-pulse rounded-full bg-current text-emerald-400 status-dot" />
        {t("game_log.open")}
      </ActionButton>
    );
  }
  const locked = isLocked(pack);
  const preparing = busy && selected;
  return (
    <ActionButton
      className={size}
      loading={preparing}
      disabled={busy || running || (inRow && locked)}
      onClick={() => onPlay(pack)}
    >
      {preparing ? (
        t("home.preparing")
      ) : inRow && locked ? (
        t("home.tester_only")
      ) : (
        <>
          <PlayIcon size={inRow ? 12 : 16} filled />
          {t("home.play")}
        </>
      )}
    </ActionButton>
  );
}
