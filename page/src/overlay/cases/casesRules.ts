// The rules of the cases panel that hold no UI: rarity styles, the language
// of service texts, icon and image addresses, the server and case choice, the
// open button, the opening's effect on the context and the reel.
import type { TextKey } from "../../i18n";
import { SITE_ORIGIN } from "../../lib/images";
import type { CaseOpeningRead, CaseOverlayContext, CaseRead } from "../../lib/types";

export const REEL_CARD_COUNT = 56;
export const REEL_TARGET_INDEX = 44;
export const REEL_CARD_WIDTH_PX = 118;
export const REEL_CARD_HEIGHT_PX = 122;
export const REEL_CARD_GAP_PX = 8;
export const REEL_CARD_PITCH_PX = REEL_CARD_WIDTH_PX + REEL_CARD_GAP_PX;
export const REEL_LEAD_PX = 16;
export const REEL_HEIGHT_PX = 164;
export const REEL_SPIN_SECONDS = 5.4;
export const REEL_EASE = [0.08, 0.76, 0.12, 1] as const;
export const REEL_DEFAULT_WIDTH_PX = 560;
export const RECENT_OPENINGS_KEPT = 8;
export const RECENT_OPENINGS_SHOWN = 5;

export type Locale = "uk" | "ru";

export interface RarityStyle {
  label: string;
  glyph: string;
  // Classes of the family: border, top of the gradient, label text, glow and
  // the glyph badge.
  border: string;
  gradient: string;
  text: string;
  glow: string;
  badge: string;
}

const RARITY_RULES: readonly { contains: string; style: RarityStyle }[] = [
  {
    contains: "myth",
    style: {
      label: "MYTHIC",
      glyph: "\u2737",
      border: "border-rose-400/60",
      gradient: "from-rose-500/35",
      text: "text-rose-300",
      glow: "shadow-[0_0_22px_rgba(251,113,133,0.35)]",
      badge: "bg-rose-500/25 text-rose-200 border-rose-300/40",
    },
  },
  {
    contains: "legend",
    style: {
      label: "LEGENDARY",
      glyph: "\u2605",
      border: "border-amber-400/60",
      gradient: "from-amber-500/35",
      text: "text-amber-300",
      glow: "shadow-[0_0_22px_rgba(251,191,36,0.35)]",
      badge: "bg-amber-500/25 text-amber-200 border-amber-300/40",
    },
  },
  {
    contains: "epic",
    style: {
      label: "EPIC",
      glyph: "\u2739",
      border: "border-fuchsia-400/60",
      gradient: "from-fuchsia-500/35",
      text: "text-fuchsia-300",
      glow: "shadow-[0_0_22px_rgba(232,121,249,0.32)]",
      badge: "bg-fuchsia-500/25 text-fuchsia-200 border-fuchsia-300/40",
    },
  },
  {
    contains: "rare",
    style: {
      label: "RARE",
      glyph: "\u2726",
      border: "border-cyan-400/60",
      gradient: "from-cyan-500/30",
      text: "text-cyan-300",
      glow: "shadow-[0_0_20px_rgba(34,211,238,0.3)]",
      badge: "bg-cyan-500/25 text-cyan-100 border-cyan-300/40",
    },
  },
  {
    contains: "uncommon",
    style: {
      label: "UNCOMMON",
      glyph: "\u25C6",
      border: "border-emerald-400/55",
      gradient: "from-emerald-500/28",
      text: "text-emerald-300",
      glow: "shadow-[0_0_18px_rgba(52,211,153,0.28)]",
      badge: "bg-emerald-500/25 text-emerald-100 border-emerald-300/40",
    },
  },
];

const COMMON_STYLE: RarityStyle = {
  label: "COMMON",
  glyph: "\u25C7",
  border: "border-white/15",
  gradient: "from-white/10",
  text: "text-white/70",
  glow: "",
  badge: "bg-white/10 text-white/75 border-white/20",
};

// The first family whose word the rarity text contains, in any case.
export function rarityStyle(rarity: string | null | undefined): RarityStyle {
  const lower = (rarity ?? "").toLowerCase();
  return RARITY_RULES.find((rule) => lower.includes(rule.contains))?.style ?? COMMON_STYLE;
}

// Service texts in both languages: the interface language's, else the other.
export function pickLocalized(locale: string, ru: string | null | undefined, uk: string | null | undefined): string {
  const [first, second] = locale === "uk" ? [uk, ru] : [ru, uk];
  return first ? first : (second ?? "");
}

export type ResolvedIcon = { kind: "image"; src: string } | { kind: "text"; text: string } | { kind: "fallback" };

// An icon is an image address (data:image/, http(s)://, or a path on the
// product site) or else a glyph drawn as text.
export function resolveRewardIcon(icon: string | null | undefined): ResolvedIcon {
  if (!icon) return { kind: "fallback" };
  if (icon.startsWith("data:image/") || /^https?:\/\//.test(icon)) return { kind: "image", src: icon };
  if (icon.startsWith("/")) return { kind: "image", src: SITE_ORIGIN + icon };
  return { kind: "text", text: icon };
}

export function resolveCaseImageUrl(imageUrl: string | null | undefined): string | undefined {
  if (!imageUrl) return undefined;
  return imageUrl.startsWith("/") ? SITE_ORIGIN + imageUrl : imageUrl;
}

// After a poll: keep a player's choice that the case still offers, else the
// server of the active pack when offered, else the first server. Cases with
// no servers and cases no longer listed keep whatever they held.
export function chooseCaseServers(
  selected: Readonly<Record<string, string>>,
  context: CaseOverlayContext,
): Record<string, string> {
  const next: Record<string, string> = { ...selected };
  for (const item of context.cases) {
    if (item.servers.length === 0) continue;
    const offers = (packId: string | null | undefined) =>
      typeof packId === "string" && item.servers.some((server) => server.pack_id === packId);
    const current = Object.prototype.hasOwnProperty.call(selected, item.id) ? selected[item.id] : undefined;
    if (offers(current)) continue;
    next[item.id] = offers(context.active_pack_id) ? (context.active_pack_id as string) : item.servers[0].pack_id;
  }
  return next;
}

// The pack of the server chosen for the case: the held choice while the case
// still offers that server, else its first server, else none (the empty
// text). A pack id held from an earlier answer that the case no longer
// offers is never chosen, so a case without servers cannot be opened.
export function chosenPackId(selected: Readonly<Record<string, string>>, item: CaseRead): string {
  const chosen = Object.prototype.hasOwnProperty.call(selected, item.id) ? selected[item.id] : undefined;
  if (chosen !== undefined && item.servers.some((server) => server.pack_id === chosen)) return chosen;
  return item.servers[0]?.pack_id ?? "";
}

// The chosen case id after the list of cases changed.
export function nextChosenCaseId(chosen: string | null, cases: readonly CaseRead[]): string | null {
  if (chosen !== null && cases.some((item) => item.id === chosen)) return chosen;
  return cases[0]?.id ?? null;
}

export function shownCase(chosen: string | null, cases: readonly CaseRead[]): CaseRead | undefined {
  return cases.find((item) => item.id === chosen) ?? cases[0];
}

export type ReelStatus = "idle" | "requesting" | "spinning" | "done";

export interface ReelEntry {
  id: string;
  title: string;
  rarity: string;
  icon: string;
  win: boolean;
}

export interface ReelState {
  status: ReelStatus;
  caseId: string | null;
  items: ReelEntry[];
  targetIndex: number;
  result: CaseOpeningRead | null;
  nonce: number;
}

export const INITIAL_REEL: ReelState = {
  status: "idle",
  caseId: null,
  items: [],
  targetIndex: REEL_TARGET_INDEX,
  result: null,
  nonce: 0,
};

export interface OpenButtonInput {
  packId: string;
  balance: number;
  price: number;
  openingCaseId: string | null;
  reel: Pick<ReelState, "status" | "caseId">;
  shownCaseId: string;
}

export function openButtonState(input: OpenButtonInput): { enabled: boolean; label: TextKey } {
  const busy = input.reel.status === "requesting" || input.reel.status === "spinning";
  const enabled = input.packId !== "" && input.balance >= input.price && input.openingCaseId === null && !busy;
  const ours = input.reel.caseId === input.shownCaseId;
  let label: TextKey = "overlay.cases_open";
  if (ours && input.reel.status === "requesting") label = "overlay.cases_waiting_backend";
  else if (ours && input.reel.status === "spinning") label = "overlay.cases_spinning";
  return { enabled, label };
}

// One new key per click; the page never repeats an opening on its own.
export function makeIdempotencyKey(
  source: { randomUUID?: () => string } | null | undefined = globalThis.crypto,
  now: () => number = Date.now,
  random: () => number = Math.random,
): string {
  if (source && typeof source.randomUUID === "function") return `overlay_${source.randomUUID()}`;
  return `overlay_${now()}_${random()}`;
}

// The context as soon as open_case answered: the new balance, and the opening
// on top of the recent list (listed once).
export function applyOpening(context: CaseOverlayContext, opening: CaseOpeningRead): CaseOverlayContext {
  return {
    ...context,
    balance: opening.balance_after,
    recent_openings: [opening, ...context.recent_openings.filter((entry) => entry.id !== opening.id)].slice(
      0,
      RECENT_OPENINGS_KEPT,
    ),
  };
}

// The strip's offset at the end of a spin. With the 16 px lead the won card's
// left edge ends 47 px left of the centre line and its centre 12 px right of
// it, so the centre marker lies on the won card.
export function reelOffset(reelWidth: number, targetIndex: number): number {
  return reelWidth / 2 - REEL_CARD_PITCH_PX / 2 - targetIndex * REEL_CARD_PITCH_PX;
}

export function reelTarget(reel: Pick<ReelState, "status" | "targetIndex">, reelWidth: number): number {
  return reel.status === "spinning" || reel.status === "done" ? reelOffset(reelWidth, reel.targetIndex) : 0;
}

// 56 random cards of the case's rewards (each equally likely, whatever its
// chance) with the won reward at index 44. The reel only shows the service's
// answer: the won card is never drawn at random.
export function buildReel(
  item: CaseRead,
  opening: CaseOpeningRead,
  locale: string,
  random: () => number = Math.random,
): { items: ReelEntry[]; targetIndex: number } {
  const reward = opening.reward_id === null ? undefined : item.rewards.find((entry) => entry.id === opening.reward_id);
  const won: ReelEntry = {
    id: opening.reward_id ?? opening.id,
    title: opening.reward_title,
    rarity: opening.reward_rarity,
    icon: reward?.icon ? reward.icon : rarityStyle(opening.reward_rarity).glyph,
    win: true,
  };
  const items: ReelEntry[] = [];
  for (let i = 0; i < REEL_CARD_COUNT; i++) {
    if (item.rewards.length > 0) {
      const index = Math.min(item.rewards.length - 1, Math.floor(random() * item.rewards.length));
      const pick = item.rewards[index];
      items.push({
        id: `${pick.id}-${i}`,
        title: pickLocalized(locale, pick.title_ru, pick.title_uk),
        rarity: pick.rarity,
        icon: pick.icon ?? "",
        win: false,
      });
    } else {
      items.push({ ...won, id: `${won.id}-${i}`, win: false });
    }
  }
  items[REEL_TARGET_INDEX] = won;
  return { items, targetIndex: REEL_TARGET_INDEX };
}
