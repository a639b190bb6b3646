import { describe, expect, it } from "vitest";

import { clampPercent, formatBytes, formatSpeed } from "../../src/launcher/home/format";
import {
  CappedList,
  appendCapped,
  downloadFileLine,
  fileNameOf,
  isBusy,
  isLocked,
  nextSpeed,
  pingTargets,
  serverLoadPercent,
  showsSpeed,
  storedChoiceFor,
  toggledChoice,
  type LaunchPhase,
} from "../../src/launcher/home/launchRules";
import type { PackSummary } from "../../src/lib/types";

const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * MIB;

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [KIB, "1.0 KB"],
    [1536, "1.5 KB"],
    [MIB - 1, "1024.0 KB"],
    [MIB, "1.0 MB"],
    [52.25 * MIB, "52.3 MB"],
    [GIB - 1, "1024.0 MB"],
    [GIB, "1.00 GB"],
    [2.345 * GIB, "2.35 GB"],
  ])("%d bytes = %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe("formatSpeed", () => {
  it.each([
    [0, "0 B/s"],
    [512.4, "512 B/s"],
    [1023.4, "1023 B/s"],
    [KIB, "1.0 KB/s"],
    [300 * KIB, "300.0 KB/s"],
    [MIB, "1.0 MB/s"],
    [12.34 * MIB, "12.3 MB/s"],
    [3 * GIB, "3072.0 MB/s"],
  ])("%d B/s = %s", (s, text) => {
    expect(formatSpeed(s)).toBe(text);
  });
});

describe("clampPercent", () => {
  it.each([
    [null, 0],
    [undefined, 0],
    [Number.NaN, 0],
    [-5, 0],
    [42.4, 42.4],
    [130, 100],
  ])("%j shows as %j", (value, shown) => {
    expect(clampPercent(value)).toBe(shown);
  });
});

describe("the speed sample", () => {
  const start = { bytes: 0, at: 10_000 };
  it.each([
    // [speed before, sample, downloaded, now, speed after, sample after]
    ["half a second is not enough", 0, start, 4 * MIB, 10_500, 0, start],
    ["just over half a second", 0, start, 1 * MIB, 10_501, MIB / 0.501, { bytes: MIB, at: 10_501 }],
    ["one second", 7, start, 2 * MIB, 11_000, 2 * MIB, { bytes: 2 * MIB, at: 11_000 }],
    ["average since the last sample", 0, { bytes: MIB, at: 11_000 }, 4 * MIB, 13_000, 1.5 * MIB, { bytes: 4 * MIB, at: 13_000 }],
    ["fewer bytes than the sample (pack after Java) gives 0", 900, { bytes: 50 * MIB, at: 11_000 }, 2 * MIB, 12_000, 0, { bytes: 2 * MIB, at: 12_000 }],
    ["a clock that went back keeps everything", 5, start, MIB, 9_000, 5, start],
  ] as const)("%s", (_name, speed, sample, downloaded, now, expectedSpeed, expectedSample) => {
    const next = nextSpeed(speed, sample, downloaded, now);
    expect(next.speed).toBeCloseTo(expectedSpeed, 6);
    expect(next.sample).toEqual(expectedSample);
  });
});

describe("phases", () => {
  it.each([
    ["idle", false, false],
    ["checking_java", true, false],
    ["downloading_java", true, true],
    ["downloading_pack", true, true],
    ["launching", true, false],
    ["running", false, false],
    ["done", false, false],
    ["error", false, false],
  ] as const)("%s: busy %j, speed shown %j", (phase: LaunchPhase, busy, speed) => {
    expect(isBusy(phase)).toBe(busy);
    expect(showsSpeed(phase)).toBe(speed);
  });
});

describe("download:file log lines", () => {
  it.each([
    ["downloading", "↓ mods/a.jar"],
    ["retrying", "↻ mods/a.jar"],
    ["retrying_stalled", "↻ mods/a.jar (stalled)"],
    ["retrying_slow", "↻ mods/a.jar (slow)"],
    ["done", "✔ mods/a.jar"],
    ["error", "✗ mods/a.jar"],
    ["asset_shard_done", "✗ mods/a.jar"],
    ["something new", "✗ mods/a.jar"],
  ])("%s", (status, line) => {
    expect(downloadFileLine("mods/a.jar", status)).toBe(line);
  });
});

describe("appendCapped", () => {
  it.each([
    [0, 3, [9]],
    [2, 3, [1, 2, 9]],
    [3, 3, [1, 2, 3, 9]],
    [4, 3, [2, 3, 4, 9]],
    [10, 3, [8, 9, 10, 9]],
  ])("%d items kept at %d", (length, keep, expected) => {
    const list = Array.from({ length }, (_, i) => i + 1);
    expect(appendCapped(list, 9, keep)).toEqual(expected);
    expect(list).toHaveLength(length);
  });

  it.each([0, 1, 3, 200])("is what CappedList holds after every append, keeping %d", (keep) => {
    const capped = new CappedList<number>(keep);
    let plain: number[] = [];
    for (let i = 1; i <= 3 * keep + 10; i++) {
      capped.append(i);
      plain = appendCapped(plain, i, keep);
      expect(capped.toArray()).toEqual(plain);
    }
    capped.reset([7]);
    expect(capped.toArray()).toEqual([7]);
  });
});

function pack(id: string, address: string, port: number, extra: Partial<PackSummary> = {}): PackSummary {
  return {
    id,
    name: id,
    description: null,
    mc_version: "1.20.1",
    java_version: 17,
    server_address: address,
    server_port: port,
    min_ram: 1024,
    rec_ram: 4096,
    is_dev: false,
    can_download: true,
    ...extra,
  };
}

describe("servers", () => {
  it("pings each address and port once, named by its first pack, in list order", () => {
    const packs = [pack("a", "one.test", 25565), pack("b", "two.test", 25565), pack("c", "one.test", 25565), pack("d", "one.test", 25566)];
    expect(pingTargets(packs)).toEqual([
      { key: "one.test:25565", address: "one.test", port: 25565 },
      { key: "two.test:25565", address: "two.test", port: 25565 },
      { key: "one.test:25566", address: "one.test", port: 25566 },
    ]);
  });

  it.each([
    [undefined, 0],
    [{ online: true, players_online: 5, players_max: 0, motd: "" }, 0],
    [{ online: true, players_online: 5, players_max: 20, motd: "" }, 25],
    [{ online: false, players_online: 0, players_max: 20, motd: "" }, 0],
  ])("load of %j is %d %%", (status, load) => {
    expect(serverLoadPercent(status)).toBe(load);
  });

  it.each([
    [{ is_dev: true, can_download: false }, true],
    [{ is_dev: true, can_download: true }, false],
    [{ is_dev: false, can_download: false }, false],
  ])("%j is locked: %j", (flags, locked) => {
    expect(isLocked(pack("x", "h", 1, flags))).toBe(locked);
  });
});

describe("optional mods", () => {
  it.each([
    ["mods/extra/a.jar", "a.jar"],
    ["a.jar", "a.jar"],
    ["mods/", "mods/"],
  ])("file name of %s is %s", (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });

  it("keeps the stored ids the pack offers, in stored order", () => {
    const files = [
      { id: "f1", path: "mods/a.jar" },
      { id: "f2", path: "mods/b.jar" },
      { id: "f3", path: "mods/c.jar" },
    ];
    expect(storedChoiceFor(["f3", "gone", "f1"], files)).toEqual(["f3", "f1"]);
    expect(storedChoiceFor([], files)).toEqual([]);
  });

  it.each([
    [[], "a", true, ["a"]],
    [["a"], "a", true, ["a"]],
    [["a"], "b", true, ["a", "b"]],
    [["a", "b"], "a", false, ["b"]],
    [["b"], "a", false, ["b"]],
  ])("%j toggling %s to %j gives %j", (choice, id, checked, expected) => {
    expect(toggledChoice(choice, id, checked)).toEqual(expected);
  });
});
