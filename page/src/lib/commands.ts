// One wrapper per backend command the views call. Each passes its arguments
// under their camel-case names and returns the call's promise, which rejects
// with the backend's error text. get_app_version has no wrapper: the settings
// view calls it through invoke directly.
import { invoke } from "./bridge";
import { clampRamMb } from "./ram";
import { trimOptional } from "./text";
import type {
  CaseOpeningRead,
  CaseOverlayContext,
  DashboardData,
  FriendStatus,
  LauncherInstallState,
  NotificationItem,
  PackFile,
  PackSummary,
  PingResult,
  StoredSettings,
  UpdateInfo,
  User,
} from "./types";

// totpCode is left out of the call on the first sign-in step.
export function authLogin(username: string, password: string, totpCode?: string): Promise<User> {
  return invoke<User>("auth_login", { username, password, totpCode });
}

export function authLogout(): Promise<void> {
  return invoke<void>("auth_logout");
}

export function authGetStoredUser(): Promise<User> {
  return invoke<User>("auth_get_stored_user");
}

export function listPacks(): Promise<PackSummary[]> {
  return invoke<PackSummary[]>("list_packs");
}

export function getAdminOptionalMods(packId: string): Promise<PackFile[]> {
  return invoke<PackFile[]>("get_admin_optional_mods", { packId });
}

export function downloadPack(packId: string, optionalFileIds: string[] = []): Promise<void> {
  return invoke<void>("download_pack", { packId, optionalFileIds });
}

export function checkJava(version: number): Promise<boolean> {
  return invoke<boolean>("check_java", { version });
}

export function downloadJava(version: number): Promise<void> {
  return invoke<void>("download_java", { version });
}

export function launchGame(packId: string, ramMb: unknown, optionalFileIds: string[] = []): Promise<void> {
  return invoke<void>("launch_game", { packId, ramMb: clampRamMb(ramMb), optionalFileIds });
}

// A folder that is missing or blank is sent as null, which leaves the stored
// install folder unchanged.
export function saveSettings(ramMb: unknown, installDir?: string | null): Promise<void> {
  return invoke<void>("save_settings", {
    ramMb: clampRamMb(ramMb),
    installDir: trimOptional(installDir) ?? null,
  });
}

export function markSettingsInitialized(): Promise<void> {
  return invoke<void>("mark_settings_initialized");
}

export function loadSettings(): Promise<StoredSettings> {
  return invoke<StoredSettings>("load_settings");
}

export function loadOptionalMods(packId: string): Promise<string[]> {
  return invoke<string[]>("load_optional_mods", { packId });
}

export function saveOptionalMods(packId: string, fileIds: string[]): Promise<void> {
  return invoke<void>("save_optional_mods", { packId, fileIds });
}

export function getDefaultInstallDir(): Promise<string> {
  return invoke<string>("get_default_install_dir");
}

export function pingServer(address: string, port: number): Promise<PingResult> {
  return invoke<PingResult>("ping_server", { address, port });
}

export function checkForUpdate(): Promise<UpdateInfo> {
  return invoke<UpdateInfo>("check_for_update");
}

export function openLauncherDownload(): Promise<void> {
  return invoke<void>("open_launcher_download");
}

export function getLauncherInstallState(): Promise<LauncherInstallState> {
  return invoke<LauncherInstallState>("get_launcher_install_state");
}

export function getSystemMemoryMb(): Promise<number> {
  return invoke<number>("get_system_memory_mb");
}

export function killGame(): Promise<void> {
  return invoke<void>("kill_game");
}

export function getFriendsOnline(): Promise<FriendStatus[]> {
  return invoke<FriendStatus[]>("get_friends_online");
}

export function getCasesOverlay(): Promise<CaseOverlayContext> {
  return invoke<CaseOverlayContext>("get_cases_overlay");
}

export function openCase(caseId: string, packId: string, idempotencyKey: string): Promise<CaseOpeningRead> {
  return invoke<CaseOpeningRead>("open_case", { caseId, packId, idempotencyKey });
}

export function getDashboard(): Promise<DashboardData> {
  return invoke<DashboardData>("get_dashboard");
}

export function getNotifications(unreadOnly: boolean): Promise<NotificationItem[]> {
  return invoke<NotificationItem[]>("get_notifications", { unreadOnly });
}

export function getUnreadCount(): Promise<number> {
  return invoke<number>("get_unread_count");
}

// An empty list marks every notification of the player read.
export function markNotificationsRead(ids: string[]): Promise<void> {
  return invoke<void>("mark_notifications_read", { ids });
}

export function closeOverlay(): Promise<void> {
  return invoke<void>("close_overlay");
}

export function getOverlayIndicatorEnabled(): Promise<boolean> {
  return invoke<boolean>("get_overlay_indicator_enabled");
}

export function setOverlayIndicatorEnabled(enabled: boolean): Promise<void> {
  return invoke<void>("set_overlay_indicator_enabled", { enabled });
}

export function getOverlayHotkey(): Promise<string> {
  return invoke<string>("get_overlay_hotkey");
}

export function setOverlayHotkey(shortcut: string): Promise<void> {
  return invoke<void>("set_overlay_hotkey", { shortcut });
}
