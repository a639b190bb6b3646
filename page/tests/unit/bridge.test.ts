import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  CHANNEL_UNAVAILABLE,
  closeWindow,
  invoke,
  isWindowVisible,
  listen,
  minimizeWindow,
  toggleMaximizeWindow,
  windowLabel,
} from "../../src/lib/bridge";
import { openDialog } from "../../src/lib/openDialog";
import * as commands from "../../src/lib/commands";
import * as events from "../../src/lib/events";

interface Call {
  command: string;
  args: Record<string, unknown>;
}

let calls: Call[];
let answer: (command: string) => Promise<unknown>;
let listeners: Map<string, (payload: unknown) => void>;
let unlistened: string[];

function installChannel(label: unknown) {
  (globalThis as { window?: unknown }).window = {
    __VORN__: {
      label,
      invoke(command: string, args: Record<string, unknown>) {
        calls.push({ command, args });
        return answer(command);
      },
      listen(event: string, callback: (payload: unknown) => void) {
        listeners.set(event, callback);
        return Promise.resolve(() => unlistened.push(event));
      },
    },
  };
}

beforeEach(() => {
  calls = [];
  listeners = new Map();
  unlistened = [];
  answer = () => Promise.resolve(null);
  installChannel("main");
});
afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("invoke", () => {
  it("leaves undefined members out and passes the rest unchanged", async () => {
    await invoke("x", { a: 1, b: undefined, c: null, d: [] });
    expect(calls).toEqual([{ command: "x", args: { a: 1, c: null, d: [] } }]);
    expect(Object.keys(calls[0].args)).toEqual(["a", "c", "d"]);
  });

  it("resolves with the answer", async () => {
    answer = () => Promise.resolve({ ok: true });
    await expect(invoke("x")).resolves.toEqual({ ok: true });
  });

  it.each([
    ["a text", "Not logged in", "Not logged in"],
    ["an Error", new Error("channel broke"), "channel broke"],
    ["nothing", undefined, ""],
    ["a number", 7, "7"],
  ])("rejects with a plain text when the channel rejects with %s", async (_name, reason, expected) => {
    answer = () => Promise.reject(reason);
    await expect(invoke("x")).rejects.toBe(expected);
  });

  it("rejects with a text when the page runs outside the shell", async () => {
    delete (globalThis as { window?: unknown }).window;
    await expect(invoke("x")).rejects.toBe(CHANNEL_UNAVAILABLE);
    await expect(listen("e", () => undefined)).rejects.toBe(CHANNEL_UNAVAILABLE);
    expect(windowLabel()).toBe("");
  });
});

describe("window label and shell operations", () => {
  it.each([
    ["main", "main"],
    ["overlay-indicator", "overlay-indicator"],
    [undefined, ""],
    [42, ""],
  ])("label %j reads as %j", (label, expected) => {
    installChannel(label);
    expect(windowLabel()).toBe(expected);
  });

  it("calls the shell's window operations on the calling window", async () => {
    answer = (command) => Promise.resolve(command === "plugin:window|is_visible" ? true : null);
    await minimizeWindow();
    await toggleMaximizeWindow();
    await closeWindow();
    await expect(isWindowVisible()).resolves.toBe(true);
    expect(calls).toEqual([
      { command: "plugin:window|minimize", args: {} },
      { command: "plugin:window|toggle_maximize", args: {} },
      { command: "plugin:window|close", args: {} },
      { command: "plugin:window|is_visible", args: {} },
    ]);
  });

  it.each([
    ["/home/p/games", "/home/p/games"],
    [null, null],
    ["", null],
    [["a", "b"], null],
  ])("the folder picker answering %j gives %j", async (picked, expected) => {
    answer = () => Promise.resolve(picked);
    await expect(openDialog({ directory: true, title: "Оберіть папку" })).resolves.toBe(expected);
    expect(calls).toEqual([{ command: "plugin:dialog|open", args: { directory: true, title: "Оберіть папку" } }]);
  });

  it("sends no title to the picker when none is given", async () => {
    await openDialog({ directory: true });
    expect(calls[0].args).toEqual({ directory: true });
  });
});

describe("command wrappers", () => {
  const table: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ["auth_login first step", () => commands.authLogin(" ann ", "pw"), "auth_login", { username: " ann ", password: "pw" }],
    ["auth_login with code", () => commands.authLogin("ann", "pw", "123456"), "auth_login", { username: "ann", password: "pw", totpCode: "123456" }],
    ["auth_logout", () => commands.authLogout(), "auth_logout", {}],
    ["auth_get_stored_user", () => commands.authGetStoredUser(), "auth_get_stored_user", {}],
    ["list_packs", () => commands.listPacks(), "list_packs", {}],
    ["get_admin_optional_mods", () => commands.getAdminOptionalMods("p1"), "get_admin_optional_mods", { packId: "p1" }],
    ["download_pack without ids", () => commands.downloadPack("p1"), "download_pack", { packId: "p1", optionalFileIds: [] }],
    ["download_pack with ids", () => commands.downloadPack("p1", ["f1"]), "download_pack", { packId: "p1", optionalFileIds: ["f1"] }],
    ["check_java", () => commands.checkJava(21), "check_java", { version: 21 }],
    ["download_java", () => commands.downloadJava(17), "download_java", { version: 17 }],
    ["launch_game clamps", () => commands.launchGame("p1", 3000), "launch_game", { packId: "p1", ramMb: 3072, optionalFileIds: [] }],
    ["launch_game null memory", () => commands.launchGame("p1", null, ["f"]), "launch_game", { packId: "p1", ramMb: 3072, optionalFileIds: ["f"] }],
    ["save_settings trims", () => commands.saveSettings(70000, "  /games  "), "save_settings", { ramMb: 65536, installDir: "/games" }],
    ["save_settings blank folder", () => commands.saveSettings(4096, "   "), "save_settings", { ramMb: 4096, installDir: null }],
    ["save_settings no folder", () => commands.saveSettings(4096, null), "save_settings", { ramMb: 4096, installDir: null }],
    ["save_settings missing folder", () => commands.saveSettings(1280), "save_settings", { ramMb: 1536, installDir: null }],
    ["mark_settings_initialized", () => commands.markSettingsInitialized(), "mark_settings_initialized", {}],
    ["load_settings", () => commands.loadSettings(), "load_settings", {}],
    ["load_optional_mods", () => commands.loadOptionalMods("p1"), "load_optional_mods", { packId: "p1" }],
    ["save_optional_mods", () => commands.saveOptionalMods("p1", ["a", "b"]), "save_optional_mods", { packId: "p1", fileIds: ["a", "b"] }],
    ["get_default_install_dir", () => commands.getDefaultInstallDir(), "get_default_install_dir", {}],
    ["ping_server", () => commands.pingServer("mc.example", 25565), "ping_server", { address: "mc.example", port: 25565 }],
    ["check_for_update", () => commands.checkForUpdate(), "check_for_update", {}],
    ["open_launcher_download", () => commands.openLauncherDownload(), "open_launcher_download", {}],
    ["get_launcher_install_state", () => commands.getLauncherInstallState(), "get_launcher_install_state", {}],
    ["get_system_memory_mb", () => commands.getSystemMemoryMb(), "get_system_memory_mb", {}],
    ["kill_game", () => commands.killGame(), "kill_game", {}],
    ["get_friends_online", () => commands.getFriendsOnline(), "get_friends_online", {}],
    ["get_cases_overlay", () => commands.getCasesOverlay(), "get_cases_overlay", {}],
    ["open_case", () => commands.openCase("c1", "p1", "key-1"), "open_case", { caseId: "c1", packId: "p1", idempotencyKey: "key-1" }],
    ["get_dashboard", () => commands.getDashboard(), "get_dashboard", {}],
    ["get_notifications", () => commands.getNotifications(false), "get_notifications", { unreadOnly: false }],
    ["get_unread_count", () => commands.getUnreadCount(), "get_unread_count", {}],
    ["mark_notifications_read", () => commands.markNotificationsRead([]), "mark_notifications_read", { ids: [] }],
    ["close_overlay", () => commands.closeOverlay(), "close_overlay", {}],
    ["get_overlay_indicator_enabled", () => commands.getOverlayIndicatorEnabled(), "get_overlay_indicator_enabled", {}],
    ["set_overlay_indicator_enabled", () => commands.setOverlayIndicatorEnabled(false), "set_overlay_indicator_enabled", { enabled: false }],
    ["get_overlay_hotkey", () => commands.getOverlayHotkey(), "get_overlay_hotkey", {}],
    ["set_overlay_hotkey", () => commands.setOverlayHotkey("Ctrl+Shift+O"), "set_overlay_hotkey", { shortcut: "Ctrl+Shift+O" }],
  ];

  it.each(table)("%s", async (_name, call, command, args) => {
    await call();
    expect(calls).toEqual([{ command, args }]);
    expect(Object.keys(calls[0].args).sort()).toEqual(Object.keys(args).sort());
  });

  it("covers the 33 commands the page calls through wrappers", () => {
    expect(new Set(table.map(([, , command]) => command)).size).toBe(33);
  });

  it("passes a rejection on as the backend's text", async () => {
    answer = () => Promise.reject("Login failed (401): Invalid credentials");
    await expect(commands.authLogin("a", "b")).rejects.toBe("Login failed (401): Invalid credentials");
  });
});

describe("event wrappers", () => {
  it.each([
    ["download:progress", events.onDownloadProgress],
    ["download:file", events.onDownloadFile],
    ["java:progress", events.onJavaProgress],
    ["launch:status", events.onLaunchStatus],
    ["sync:removed", events.onSyncRemoved],
    ["game:log", events.onGameLog],
  ] as const)("%s hands the callback the payload and ends once", async (event, subscribe) => {
    const callback = vi.fn();
    const unlisten = await subscribe(callback as never);
    listeners.get(event)!({ status: "running" });
    expect(callback).toHaveBeenCalledWith({ status: "running" });
    unlisten();
    unlisten();
    expect(unlistened).toEqual([event]);
  });

  it("endWhenReady ends a subscription that is made after the clean-up ran", async () => {
    let made!: (fn: () => void) => void;
    const pending = new Promise<() => void>((resolve) => (made = resolve));
    const end = events.endWhenReady(pending);
    end();
    const unlisten = vi.fn();
    made(unlisten);
    await pending;
    await Promise.resolve();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it("endWhenReady ends a subscription already made, and ignores a failed one", async () => {
    const unlisten = vi.fn();
    const end = events.endWhenReady(Promise.resolve(unlisten));
    await Promise.resolve();
    end();
    expect(unlisten).toHaveBeenCalledTimes(1);
    const failed = events.endWhenReady(Promise.reject("refused"));
    await Promise.resolve();
    expect(() => failed()).not.toThrow();
  });
});
