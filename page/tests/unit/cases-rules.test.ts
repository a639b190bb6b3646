import { describe, expect, it } from "vitest";

import { SITE_ORIGIN } from "../../src/lib/images";
import type { CaseOpeningRead, CaseOverlayContext, CaseRead, CaseRewardRead } from "../../src/lib/types";
import {
  applyOpening,
  buildReel,
  chooseCaseServers,
  chosenPackId,
  makeIdempotencyKey,
  nextChosenCaseId,
  openButtonState,
  pickLocalized,
  rarityStyle,
  reelOffset,
  reelTarget,
  resolveCaseImageUrl,
  resolveRewardIcon,
  type ReelStatus,
} from "../../src/overlay/cases/casesRules";

function reward(id: string, overrides: Partial<CaseRewardRead> = {}): CaseRewardRead {
  return {
    id,
    reward_type: "item",
    title_ru: `${id} ru`,
    title_uk: `${id} uk`,
    description_ru: null,
    description_uk: null,
    rarity: "rare",
    icon: `icon-${id}`,
    chance_percent: 50,
    amount: null,
    tier_id: null,
    duration_days: null,
    ...overrides,
  };
}

function caseOf(id: string, overrides: Partial<CaseRead> = {}): CaseRead {
  return {
    id,
    slug: id,
    name_ru: `${id} ru`,
    name_uk: `${id} uk`,
    description_ru: null,
    description_uk: null,
    image_url: null,
    price_giros: 100,
    sort_order: 0,
    servers: [],
    rewards: [],
    ...overrides,
  };
}

const server = (packId: string) => ({ pack_id: packId, name: packId, server_address: "127.0.0.1", server_port: 25565 });

function opening(id: string, overrides: Partial<CaseOpeningRead> = {}): CaseOpeningRead {
  return {
    id,
    case_id: "c1",
    pack_id: "p1",
    pack_name: "Pack",
    price_giros: 100,
    balance_before: 500,
    balance_after: 400,
    case_name: "Case",
    reward_id: "b",
    reward_title: "Won title",
    reward_type: "item",
    reward_rarity: "legendary",
    grant_status: "granted",
    created_at: "2026-03-02T10:00:00Z",
    ...overrides,
  };
}

function context(overrides: Partial<CaseOverlayContext> = {}): CaseOverlayContext {
  return { balance: 500, active_pack_id: null, active_pack_name: null, cases: [], recent_openings: [], ...overrides };
}

describe("rarityStyle", () => {
  it.each([
    ["Mythic", "MYTHIC", "\u2737"],
    ["something MYTH-like", "MYTHIC", "\u2737"],
    ["legendary", "LEGENDARY", "\u2605"],
    ["legend-epic", "LEGENDARY", "\u2605"],
    ["EPIC", "EPIC", "\u2739"],
    ["rare", "RARE", "\u2726"],
    ["uncommon", "UNCOMMON", "\u25C6"],
    ["common", "COMMON", "\u25C7"],
    ["", "COMMON", "\u25C7"],
    ["gold", "COMMON", "\u25C7"],
  ])("%j is %s", (rarity, label, glyph) => {
    const style = rarityStyle(rarity);
    expect([style.label, style.glyph]).toEqual([label, glyph]);
  });

  it("common has no glow", () => {
    expect(rarityStyle("common").glow).toBe("");
    expect(rarityStyle("rare").glow).not.toBe("");
  });
});

describe("pickLocalized", () => {
  it.each([
    ["uk", "ру", "ук", "ук"],
    ["uk", "ру", "", "ру"],
    ["ru", "ру", "ук", "ру"],
    ["ru", "", "ук", "ук"],
    ["en", "ру", "ук", "ру"],
    ["uk", "", "", ""],
  ])("language %s with %j / %j gives %j", (locale, ru, uk, expected) => {
    expect(pickLocalized(locale, ru, uk)).toBe(expected);
  });
});

describe("icons and case images", () => {
  it.each([
    ["data:image/png;base64,AAAA", { kind: "image", src: "data:image/png;base64,AAAA" }],
    ["https://cdn.example/i.png", { kind: "image", src: "https://cdn.example/i.png" }],
    ["http://cdn.example/i.png", { kind: "image", src: "http://cdn.example/i.png" }],
    ["/media/i.png", { kind: "image", src: `${SITE_ORIGIN}/media/i.png` }],
    ["\uD83D\uDC8E", { kind: "text", text: "\uD83D\uDC8E" }],
    ["https:no-slashes", { kind: "text", text: "https:no-slashes" }],
    ["data:text/html,<b>x</b>", { kind: "text", text: "data:text/html,<b>x</b>" }],
    ["javascript:alert(1)", { kind: "text", text: "javascript:alert(1)" }],
    ["", { kind: "fallback" }],
    [null, { kind: "fallback" }],
  ])("reward icon %j", (icon, expected) => {
    expect(resolveRewardIcon(icon)).toEqual(expected);
  });

  it.each([
    ["/cases/a.png", `${SITE_ORIGIN}/cases/a.png`],
    ["https://cdn.example/a.png", "https://cdn.example/a.png"],
    ["", undefined],
    [null, undefined],
  ])("case image %j", (url, expected) => {
    expect(resolveCaseImageUrl(url)).toBe(expected);
  });
});

describe("server choice", () => {
  const both = caseOf("c1", { servers: [server("p1"), server("p2")] });
  const onlyFirst = caseOf("c2", { servers: [server("p1")] });
  const none = caseOf("c3");

  it.each([
    ["empty map, no active pack", {}, null, { c1: "p1", c2: "p1" }],
    ["the active pack is preselected where offered", {}, "p2", { c1: "p2", c2: "p1" }],
    ["a still offered choice stays", { c1: "p1" }, "p2", { c1: "p1", c2: "p1" }],
    ["a choice no longer offered is replaced", { c2: "p9" }, "p2", { c1: "p2", c2: "p1" }],
    ["a case with no servers keeps its entry", { c3: "p7" }, null, { c1: "p1", c2: "p1", c3: "p7" }],
    ["cases no longer listed stay", { gone: "p5" }, null, { c1: "p1", c2: "p1", gone: "p5" }],
  ])("%s", (_name, selected, active, expected) => {
    const answer = context({ active_pack_id: active, cases: [both, onlyFirst, none] });
    expect(chooseCaseServers(selected, answer)).toEqual(expected);
  });

  it.each([
    [{ c1: "p2" }, both, "p2"],
    [{}, both, "p1"],
    [{}, none, ""],
    // A pack id held from an earlier answer is never sent for a case that
    // no longer offers it.
    [{ c3: "p7" }, none, ""],
    [{ c1: "p9" }, both, "p1"],
    [{ c2: "p2" }, onlyFirst, "p1"],
    [{ c1: "" }, both, "p1"],
  ])("chosen pack id with %j", (selected, item, expected) => {
    expect(chosenPackId(selected, item)).toBe(expected);
  });

  it.each([
    ["c2", ["c1", "c2"], "c2"],
    ["gone", ["c1", "c2"], "c1"],
    [null, ["c1"], "c1"],
    ["c1", [], null],
  ])("chosen case %j among %j stays or moves to %j", (chosen, ids, expected) => {
    expect(nextChosenCaseId(chosen, ids.map((id) => caseOf(id)))).toBe(expected);
  });
});

describe("open button", () => {
  const base = {
    packId: "p1",
    balance: 100,
    price: 100,
    openingCaseId: null,
    reel: { status: "idle" as ReelStatus, caseId: null as string | null },
    shownCaseId: "c1",
  };
  it.each([
    ["balance equal to the price", {}, true, "overlay.cases_open"],
    ["one giro short", { balance: 99 }, false, "overlay.cases_open"],
    ["no chosen server", { packId: "" }, false, "overlay.cases_open"],
    ["an opening in flight", { openingCaseId: "c2" }, false, "overlay.cases_open"],
    ["after a finished spin", { reel: { status: "done", caseId: "c1" } }, true, "overlay.cases_open"],
    ["requesting this case", { reel: { status: "requesting", caseId: "c1" } }, false, "overlay.cases_waiting_backend"],
    ["spinning this case", { reel: { status: "spinning", caseId: "c1" } }, false, "overlay.cases_spinning"],
    ["spinning another case", { reel: { status: "spinning", caseId: "c2" } }, false, "overlay.cases_open"],
    ["requesting another case", { reel: { status: "requesting", caseId: "c2" } }, false, "overlay.cases_open"],
  ] as const)("%s", (_name, change, enabled, label) => {
    expect(openButtonState({ ...base, ...change })).toEqual({ enabled, label });
  });
});

describe("an opening", () => {
  it("takes the balance after and puts the opening on top, once, keeping 8", () => {
    const old = Array.from({ length: 8 }, (_, i) => opening(`o${i}`));
    const next = applyOpening(context({ balance: 500, recent_openings: old }), opening("new", { balance_after: 380 }));
    expect(next.balance).toBe(380);
    expect(next.recent_openings.map((entry) => entry.id)).toEqual(["new", "o0", "o1", "o2", "o3", "o4", "o5", "o6"]);
  });

  it("an opening already listed is listed once, at the top", () => {
    const next = applyOpening(context({ recent_openings: [opening("a"), opening("b"), opening("c")] }), opening("b"));
    expect(next.recent_openings.map((entry) => entry.id)).toEqual(["b", "a", "c"]);
  });

  it.each([
    [{ randomUUID: () => "9f1c-uuid" }, "overlay_9f1c-uuid"],
    [null, "overlay_1772438400000_0.5"],
    [{}, "overlay_1772438400000_0.5"],
  ])("the key with crypto %j is %s", (source, expected) => {
    expect(makeIdempotencyKey(source, () => 1772438400000, () => 0.5)).toBe(expected);
  });

  it("the page's crypto gives a fresh key each time", () => {
    const first = makeIdempotencyKey();
    expect(first).toMatch(/^overlay_[0-9a-f-]{36}$/);
    expect(makeIdempotencyKey()).not.toBe(first);
  });
});

describe("the reel", () => {
  it.each([
    [560, 44, -5327],
    [800, 44, -5207],
    [560, 0, 217],
  ])("width %d, target %d ends at offset %d", (width, target, offset) => {
    expect(reelOffset(width, target)).toBe(offset);
  });

  it("the won card's centre lies 12 px right of the centre line", () => {
    const width = 640;
    const left = 16 + 44 * 126 + reelOffset(width, 44);
    expect(left - width / 2).toBe(-47);
    expect(left + 59 - width / 2).toBe(12);
  });

  it.each([
    ["idle", 0],
    ["requesting", 0],
    ["spinning", -5327],
    ["done", -5327],
  ] as const)("the target while %s is %d", (status, target) => {
    expect(reelTarget({ status, targetIndex: 44 }, 560)).toBe(target);
  });

  it("picks the case's rewards at random, whatever their chances, with the won reward at 44", () => {
    const item = caseOf("c1", {
      rewards: [reward("a", { chance_percent: 99 }), reward("b", { chance_percent: 1, rarity: "legendary", icon: "/b.png" })],
    });
    let n = 0;
    const alternate = () => (n++ % 2 === 0 ? 0.1 : 0.9);
    const { items, targetIndex } = buildReel(item, opening("o1", { reward_id: "b" }), "uk", alternate);
    expect(targetIndex).toBe(44);
    expect(items).toHaveLength(56);
    expect(items.filter((entry) => entry.win)).toHaveLength(1);
    expect(items[44]).toEqual({ id: "b", title: "Won title", rarity: "legendary", icon: "/b.png", win: true });
    expect(items[0]).toEqual({ id: "a-0", title: "a uk", rarity: "rare", icon: "icon-a", win: false });
    expect(items[1]).toEqual({ id: "b-1", title: "b uk", rarity: "legendary", icon: "/b.png", win: false });
    const others = items.filter((_, i) => i !== 44);
    expect(new Set(others.map((entry) => entry.id.split("-")[0]))).toEqual(new Set(["a", "b"]));
    expect(new Set(items.map((entry) => entry.id)).size).toBe(56);
  });

  it("with no rewards gives 56 copies of the won reward, only the one at 44 marked", () => {
    const { items } = buildReel(caseOf("c1"), opening("o1", { reward_id: "x", reward_rarity: "epic" }), "ru");
    expect(items.map((entry) => entry.title)).toEqual(Array(56).fill("Won title"));
    expect(items.map((entry) => entry.win).indexOf(true)).toBe(44);
    expect(items.filter((entry) => entry.win)).toHaveLength(1);
    expect(items[3]).toEqual({ id: "x-3", title: "Won title", rarity: "epic", icon: "\u2739", win: false });
  });

  it.each([
    ["a reward not in the case", { reward_id: "zz" }, "zz", "\u2605"],
    ["no reward id", { reward_id: null }, "o1", "\u2605"],
    ["a reward with an empty icon", { reward_id: "e" }, "e", "\u2605"],
  ])("the won card for %s shows the rarity glyph", (_name, change, id, icon) => {
    const item = caseOf("c1", { rewards: [reward("a"), reward("e", { icon: "" })] });
    const won = buildReel(item, opening("o1", change), "ru").items[44];
    expect([won.id, won.icon, won.win]).toEqual([id, icon, true]);
  });
});
