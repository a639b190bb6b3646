// Records and helpers shared by the overlay window's tests.
import type { Page } from "playwright-core";

import type { CaseOpeningRead, CaseOverlayContext, CaseRead, FriendStatus } from "../../src/lib/types.ts";
import type { Answer } from "./harness.ts";

// The script the backend evaluates in the overlay's page to show or hide it.
export function visibilityScript(visible: boolean): string {
  const word = visible ? "true" : "false";
  return `window.__VORN_OVERLAY_VISIBLE__=${word};window.dispatchEvent(new CustomEvent('vornmarch-overlay-visibility',{detail:${word}}));`;
}

export async function signal(page: Page, visible: boolean): Promise<void> {
  await page.evaluate(visibilityScript(visible));
}

export function friend(name: string, overrides: Partial<FriendStatus> = {}): FriendStatus {
  return {
    user: {
      uuid: `uuid-${name}`,
      username: name,
      skin_url: `/skins/${name}.png`,
      cape_url: null,
      privilege: "player",
      role: "player",
    },
    is_online: true,
    is_playing: false,
    pack_name: null,
    pack_id: null,
    ...overrides,
  };
}

export const FRIENDS: FriendStatus[] = [
  friend("Offa", { is_online: false }),
  friend("Bohdan", { is_playing: true, pack_name: "Industrial 1.20", pack_id: "p-ind" }),
  friend("Iryna"),
  friend("Taras", { is_playing: true, pack_name: "" }),
];

export function caseRead(id: string, overrides: Partial<CaseRead> = {}): CaseRead {
  return {
    id,
    slug: id,
    name_ru: `Кейс ${id}`,
    name_uk: `Кейс ${id} uk`,
    description_ru: null,
    description_uk: null,
    image_url: null,
    price_giros: 150,
    sort_order: 0,
    servers: [
      { pack_id: "p-ind", name: "Industrial", server_address: "127.0.0.1", server_port: 25565 },
      { pack_id: "p-mag", name: "Magic", server_address: "127.0.0.1", server_port: 25566 },
    ],
    rewards: [
      {
        id: "r-sword",
        reward_type: "item",
        title_ru: "Меч",
        title_uk: "Меч uk",
        description_ru: null,
        description_uk: null,
        rarity: "rare",
        icon: "\u2694",
        chance_percent: 70,
        amount: 1,
        tier_id: null,
        duration_days: null,
      },
      {
        id: "r-crown",
        reward_type: "tier",
        title_ru: "Корона",
        title_uk: "Корона uk",
        description_ru: null,
        description_uk: null,
        rarity: "legendary",
        icon: "/rewards/crown.png",
        chance_percent: 2.5,
        amount: null,
        tier_id: "t1",
        duration_days: 30,
      },
    ],
    ...overrides,
  };
}

export function opening(id: string, overrides: Partial<CaseOpeningRead> = {}): CaseOpeningRead {
  return {
    id,
    case_id: "case-a",
    pack_id: "p-mag",
    pack_name: "Magic",
    price_giros: 150,
    balance_before: 400,
    balance_after: 250,
    case_name: "Кейс case-a",
    reward_id: "r-crown",
    reward_title: "Корона <b>Vorn</b>",
    reward_type: "tier",
    reward_rarity: "legendary",
    grant_status: "granted",
    created_at: "2026-03-02T08:00:00Z",
    ...overrides,
  };
}

export const CONTEXT: CaseOverlayContext = {
  balance: 400,
  active_pack_id: "p-mag",
  active_pack_name: "Magic",
  cases: [caseRead("case-a"), caseRead("case-b", { price_giros: 900, servers: [] })],
  recent_openings: [opening("old-1", { reward_title: "Меч", reward_rarity: "rare" })],
};

export function overlayScripts(overrides: Record<string, Answer | Answer[]> = {}): Record<string, Answer | Answer[]> {
  return {
    get_friends_online: { value: FRIENDS },
    get_cases_overlay: { value: CONTEXT },
    close_overlay: { value: null },
    ...overrides,
  };
}

// The overlay tests take many steps through a real browser; on a shared
// 2-core machine they need more than the default time.
export const LOADED_MACHINE_TIMEOUT_MS = 120_000;
