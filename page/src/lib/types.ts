// Records the backend answers to the page and the payloads of its events, with
// the fields the page reads. Absent optional values arrive as null.

export interface User {
  id: string;
  uuid: string;
  username: string;
  email: string;
  email_verified: boolean;
  role: string;
  is_tester: boolean;
  skin_url: string | null;
}

export interface StoredSettings {
  ram_mb?: number | null;
  install_dir?: string | null;
  // Missing when the backend could not open its settings store.
  has_settings?: boolean;
}

export interface UpdateInfo {
  available: boolean;
  version: string;
  size: number | null;
}

export interface LauncherInstallState {
  current_version: string;
  current_path: string;
  running_from_update_dir: boolean;
  official_download_url: string;
}

export interface PackSummary {
  id: string;
  name: string;
  description: string | null;
  mc_version: string;
  java_version: number;
  server_address: string;
  server_port: number;
  min_ram: number;
  rec_ram: number;
  is_dev: boolean;
  can_download: boolean;
}

export interface PackFile {
  id: string;
  path: string;
}

export interface PingResult {
  online: boolean;
  players_online: number;
  players_max: number;
  motd: string;
}

export interface FriendUser {
  uuid: string;
  username: string;
  skin_url: string | null;
  cape_url: string | null;
  privilege: string;
  role: string;
}

export interface FriendStatus {
  user: FriendUser;
  is_online: boolean;
  is_playing: boolean;
  pack_name: string | null;
  pack_id: string | null;
}

export interface CaseServerRead {
  pack_id: string;
  name: string;
  server_address: string;
  server_port: number;
}

export interface CaseRewardRead {
  id: string;
  reward_type: string;
  title_ru: string;
  title_uk: string;
  description_ru: string | null;
  description_uk: string | null;
  rarity: string;
  icon: string | null;
  chance_percent: number;
  amount: number | null;
  tier_id: string | null;
  duration_days: number | null;
}

export interface CaseRead {
  id: string;
  slug: string;
  name_ru: string;
  name_uk: string;
  description_ru: string | null;
  description_uk: string | null;
  image_url: string | null;
  price_giros: number;
  sort_order: number;
  servers: CaseServerRead[];
  rewards: CaseRewardRead[];
}

export interface CaseOpeningRead {
  id: string;
  case_id: string | null;
  pack_id: string | null;
  pack_name: string | null;
  price_giros: number;
  balance_before: number;
  balance_after: number;
  case_name: string;
  reward_id: string | null;
  reward_title: string;
  reward_type: string;
  reward_rarity: string;
  grant_status: string;
  created_at: string;
}

export interface CaseOverlayContext {
  balance: number;
  active_pack_id: string | null;
  active_pack_name: string | null;
  cases: CaseRead[];
  recent_openings: CaseOpeningRead[];
}

export interface NotificationItem {
  id: string;
  type: string;
  title: string;
  body: string | null;
  reference_id: string | null;
  is_read: boolean;
  created_at: string;
}

export interface NewsItem {
  id: string;
  title: string;
  content: string;
  image_url: string | null;
  created_at: string;
}

export interface WeeklyStats {
  total_minutes: number;
  daily_minutes: number[];
}

export interface DashboardData {
  friends_playing: FriendStatus[];
  news: NewsItem[];
  weekly_stats: WeeklyStats;
}

// Event payloads.

export interface DownloadProgress {
  current: number;
  total: number;
  file: string;
  percent: number | null;
  downloaded_bytes: number;
  total_bytes: number;
}

export type DownloadFileState =
  | "downloading"
  | "done"
  | "error"
  | "retrying"
  | "retrying_stalled"
  | "retrying_slow"
  | "asset_shard_done"
  | "asset_shard_fallback"
  | "asset_shard_unavailable";

export interface DownloadFileStatus {
  path: string;
  // A status the page does not know is still delivered as text.
  status: DownloadFileState | (string & {});
}

export interface SyncRemoved {
  path: string;
  reason: string;
}

export interface JavaProgress {
  done: number;
  total: number;
  percent: number | null;
  downloaded_bytes: number;
  total_bytes: number;
}

export interface LaunchStatus {
  status: "starting" | "running" | "stopped" | (string & {});
}

export interface GameLogLine {
  stream: "stdout" | "stderr" | (string & {});
  line: string;
}
