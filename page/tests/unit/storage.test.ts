import { afterEach, beforeEach, describe, expect, it } from "vitest";

import {
  dismissLauncherFileNotice,
  isLauncherFileNoticeDismissed,
  launcherFileNoticeKey,
  overlayStorageKey,
  readLastPackId,
  readOverlayPanelPosition,
  readOverlayPanelSize,
  readShowDownloadLog,
  readStoredLocale,
  writeLastPackId,
  writeOverlayPanelPosition,
  writeOverlayPanelSize,
  writeShowDownloadLog,
  writeStoredLocale,
} from "../../src/lib/storage";
import { MapStorage, RefusingStorage, installStorage, removeStorage } from "../support/fake-storage";

let storage: MapStorage;
beforeEach(() => {
  storage = new MapStorage();
  installStorage(storage);
});
afterEach(removeStorage);

describe("storage keys", () => {
  it("names the launch-file notice after the running version", () => {
    expect(launcherFileNoticeKey("0.5.4")).toBe("launcher_file_notice_0.5.4");
  });

  it("names the overlay panel geometry", () => {
    expect(overlayStorageKey("friends", "size")).toBe("vorn-overlay-friends-size");
    expect(overlayStorageKey("friends", "pos")).toBe("vorn-overlay-friends-pos");
    expect(overlayStorageKey("cases", "size")).toBe("vorn-overlay-cases-size");
    expect(overlayStorageKey("cases", "pos")).toBe("vorn-overlay-cases-pos");
  });

  it("writes every value under its key as text", () => {
    writeStoredLocale("ru");
    writeShowDownloadLog(true);
    writeLastPackId("pack-7");
    dismissLauncherFileNotice("0.5.4");
    writeOverlayPanelSize("friends", { w: 410.5, h: 500 });
    writeOverlayPanelPosition("cases", { x: 430, y: 38 });
    expect(Object.fromEntries(storage.items)).toEqual({
      locale: "ru",
      show_download_log: "true",
      last_pack_id: "pack-7",
      "launcher_file_notice_0.5.4": "dismissed",
      "vorn-overlay-friends-size": '{"w":410.5,"h":500}',
      "vorn-overlay-cases-pos": '{"x":430,"y":38}',
    });
  });
});

describe("reading stored values", () => {
  it.each([
    ["uk", "uk"],
    ["ru", "ru"],
    ["en", null],
    ["RU", null],
    ["", null],
  ])("locale %j reads as %j", (stored, expected) => {
    storage.setItem("locale", stored);
    expect(readStoredLocale()).toBe(expected);
  });

  it.each([
    ["true", true],
    ["false", false],
    ["TRUE", false],
    ["1", false],
  ])("show_download_log %j reads as %j", (stored, expected) => {
    storage.setItem("show_download_log", stored);
    expect(readShowDownloadLog()).toBe(expected);
  });

  it("counts only the exact text dismissed, and only for its own version", () => {
    storage.setItem("launcher_file_notice_0.5.4", "dismissed");
    storage.setItem("launcher_file_notice_0.5.3", "Dismissed");
    expect(isLauncherFileNoticeDismissed("0.5.4")).toBe(true);
    expect(isLauncherFileNoticeDismissed("0.5.3")).toBe(false);
    expect(isLauncherFileNoticeDismissed("0.5.5")).toBe(false);
  });

  it.each([
    ['{"w":300,"h":320.25}', { w: 300, h: 320.25 }],
    ['{"w":300,"h":320,"extra":1}', { w: 300, h: 320 }],
    ['{"w":"300","h":320}', { w: undefined, h: 320 }],
    ['{"w":300}', { w: 300, h: undefined }],
    ['{"w":1e999,"h":null}', { w: undefined, h: undefined }],
    ["[300,320]", { w: undefined, h: undefined }],
    ["5", { w: undefined, h: undefined }],
    ["null", null],
    ["", null],
    ["not json", null],
  ])("panel size %j reads as %j", (stored, expected) => {
    storage.setItem("vorn-overlay-friends-size", stored);
    expect(readOverlayPanelSize("friends")).toEqual(expected);
  });

  it("reads a stored position", () => {
    storage.setItem("vorn-overlay-cases-pos", '{"x":-12.5,"y":40}');
    expect(readOverlayPanelPosition("cases")).toEqual({ x: -12.5, y: 40 });
    expect(readOverlayPanelPosition("friends")).toBeNull();
  });
});

describe.each([
  ["refusing storage", () => installStorage(new RefusingStorage())],
  ["no storage at all", () => removeStorage()],
])("with %s", (_name, setUp) => {
  beforeEach(setUp);

  it("reads nothing stored and drops writes silently", () => {
    expect(readStoredLocale()).toBeNull();
    expect(readShowDownloadLog()).toBe(false);
    expect(readLastPackId()).toBeNull();
    expect(isLauncherFileNoticeDismissed("0.5.4")).toBe(false);
    expect(readOverlayPanelSize("friends")).toBeNull();
    expect(() => {
      writeStoredLocale("ru");
      writeShowDownloadLog(false);
      writeLastPackId("x");
      dismissLauncherFileNotice("0.5.4");
      writeOverlayPanelPosition("friends", { x: 1, y: 2 });
    }).not.toThrow();
  });
});
