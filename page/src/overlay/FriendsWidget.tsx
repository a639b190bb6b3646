import clsx from "clsx";
import { motion } from "framer-motion";

import { SkinHead } from "../components/SkinHead";
import { useI18n, type TextKey } from "../i18n";
import type { FriendStatus } from "../lib/types";
import { PANELS } from "./geometry";
import { OverlayWidget } from "./OverlayWidget";
import { Pulse } from "./Pulse";
import { DOT_PULSE } from "./pulses";

export interface FriendsWidgetProps {
  friends: FriendStatus[];
  onClose(): void;
}

// Online friends first, each group in the order received.
export function splitFriends(friends: readonly FriendStatus[]): { online: FriendStatus[]; offline: FriendStatus[] } {
  return {
    online: friends.filter((friend) => friend.is_online === true),
    offline: friends.filter((friend) => friend.is_online !== true),
  };
}

export function friendsMeta(friends: readonly FriendStatus[]): { key: TextKey; args: number[] } {
  const { online } = splitFriends(friends);
  if (friends.length === 0) return { key: "overlay.none", args: [] };
  if (online.length > 0) return { key: "overlay.online_summary", args: [online.length, friends.length] };
  return { key: "overlay.all_offline", args: [] };
}

export const DOT_OFFLINE = "rgba(255, 255, 255, 0.22)";
export const DOT_PLAYING = "#34d399";
export const DOT_ONLINE = "#38bdf8";

export function FriendsWidget({ friends, onClose }: FriendsWidgetProps) {
  const { t } = useI18n();
  const spec = PANELS.friends;
  const meta = friendsMeta(friends);
  const { online, offline } = splitFriends(friends);

  return (
    <OverlayWidget
      id={spec.id}
      title={t(spec.title)}
      kicker={t(spec.kicker)}
      meta={t(meta.key, ...meta.args)}
      defaultPos={spec.defaultPos}
      defaultSize={spec.defaultSize}
      minSize={spec.minSize}
      onClose={onClose}
    >
      <div className="min-h-0 flex-1 overflow-y-auto px-3 py-3" data-testid="overlay-friends-list">
        {friends.length === 0 ? (
          <FriendsWidgetEmpty />
        ) : (
          <>
            {online.length > 0 && (
              <div>
                <FriendsSectionHeader label={t("overlay.online")} count={online.length} />
                {online.map((friend, index) => (
                  <OverlayFriendRow key={friend.user.uuid} friend={friend} index={index} offline={false} />
                ))}
              </div>
            )}
            {online.length > 0 && offline.length > 0 && <div className="my-3 h-px bg-white/8" />}
            {offline.length > 0 && (
              <div>
                <FriendsSectionHeader label={t("overlay.offline")} count={offline.length} dimmed />
                {offline.map((friend, index) => (
                  <OverlayFriendRow key={friend.user.uuid} friend={friend} index={index} offline />
                ))}
              </div>
            )}
          </>
        )}
      </div>
    </OverlayWidget>
  );
}

function FriendsWidgetEmpty() {
  const { t } = useI18n();
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 text-center" data-testid="overlay-friends-empty">
      <svg viewBox="0 0 24 24" className="h-10 w-10 text-white/25" fill="none" stroke="currentColor" strokeWidth="1.6" aria-hidden="true">
        <circle cx="9" cy="8" r="3.2" />
        <path d="M3 19c0-3.3 2.7-5.5 6-5.5s6 2.2 6 5.5" />
        <circle cx="17" cy="9" r="2.5" />
        <path d="M15.5 13.8c2.9.1 5.5 2 5.5 5.2" />
      </svg>
      <p className="text-sm text-white/70">
        {t("overlay.none")}.
        <br />
        <span className="text-white/40">{t("overlay.empty_hint")}</span>
      </p>
    </div>
  );
}

function FriendsSectionHeader({ label, count, dimmed = false }: { label: string; count: number; dimmed?: boolean }) {
  return (
    <div className={clsx("panel-caption mb-2 flex items-center justify-between px-1", dimmed && "opacity-60")}>
      <span>{label}</span>
      <span>{count}</span>
    </div>
  );
}

function OverlayFriendRow({ friend, index, offline }: { friend: FriendStatus; index: number; offline: boolean }) {
  const { t } = useI18n();
  const dot = offline ? DOT_OFFLINE : friend.is_playing ? DOT_PLAYING : DOT_ONLINE;
  const status = offline
    ? t("overlay.offline")
    : friend.is_playing && friend.pack_name
      ? `ONLINE / ${friend.pack_name}`
      : t("overlay.in_launcher");
  return (
    <motion.div
      data-testid="overlay-friend-row"
      initial={{ opacity: 0, x: -10 }}
      animate={{ opacity: 1, x: 0 }}
      transition={{ duration: 0.16, delay: index * 0.025 }}
    >
      <div className={clsx("flex items-center gap-3 rounded-xl px-2 py-2 hover:bg-white/4", offline && "opacity-40")}>
      <div className="relative shrink-0">
        <SkinHead skinUrl={friend.user.skin_url} username={friend.user.username} size={36} rounded="rounded-xl" />
        <span
          data-testid="overlay-friend-dot"
          className="absolute -bottom-0.5 -right-0.5 h-[11px] w-[11px] rounded-full border-2 border-[#0b1016]"
          style={{ backgroundColor: dot, boxShadow: offline ? undefined : `0 0 5px ${dot}` }}
        />
      </div>
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium text-white">{friend.user.username}</div>
        <div data-testid="overlay-friend-status" className="truncate text-[11px] text-muted-foreground">
          {status}
        </div>
      </div>
      {!offline && friend.is_playing && (
        <Pulse look={DOT_PULSE} className="h-2 w-2 shrink-0 rounded-full bg-emerald-400" />
      )}
      </div>
    </motion.div>
  );
}
