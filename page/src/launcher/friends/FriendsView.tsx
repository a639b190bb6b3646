import { motion } from "framer-motion";
import { useCallback, useState } from "react";

import { PersonPlusIcon, PlayIcon } from "../../components/icons";
import { SkinHead } from "../../components/SkinHead";
import { useI18n } from "../../i18n";
import { getFriendsOnline } from "../../lib/commands";
import type { FriendStatus } from "../../lib/types";
import { usePolling } from "../../lib/usePolling";
import { FRIENDS_POLL_MS, friendStatusText, groupFriends, rowDelay } from "./friendsRules";

// The player's friends, online ones first, asked for while the view is shown:
// at once and every 30 seconds. A failed call keeps the list on screen.
export function FriendsView({ active }: { active: boolean }) {
  const { t } = useI18n();
  const [friends, setFriends] = useState<FriendStatus[]>([]);
  const [loading, setLoading] = useState(true);

  const poll = useCallback(
    () =>
      getFriendsOnline()
        .then(setFriends, () => undefined)
        .finally(() => setLoading(false)),
    [],
  );
  usePolling(active, FRIENDS_POLL_MS, poll);

  const { online, offline } = groupFriends(friends);

  let body;
  if (loading) {
    body = (
      <div className="flex justify-center py-10" role="status" data-testid="friends-loading">
        <span className="h-5 w-5 animate-spin rounded-full border-2 border-primary border-t-transparent" />
      </div>
    );
  } else if (friends.length === 0) {
    body = (
      <div className="flex flex-col items-center gap-3 py-12 text-center text-muted-foreground/60" data-testid="friends-empty">
        <PersonPlusIcon size={40} strokeWidth={1.3} />
        <p className="text-sm text-muted-foreground">{t("friends.empty")}</p>
      </div>
    );
  } else {
    body = (
      <div className="flex flex-col gap-5">
        {online.length > 0 && (
          <section data-testid="friends-online">
            <h2 className="panel-caption mb-2">
              {t("friends.online")} <span className="text-emerald-400">({online.length})</span>
            </h2>
            <ul className="flex flex-col gap-1.5">
              {online.map((friend, index) => (
                <FriendRow key={friend.user.uuid} friend={friend} position={index} />
              ))}
            </ul>
          </section>
        )}
        {offline.length > 0 && (
          <section data-testid="friends-offline">
            <h2 className="panel-caption mb-2">
              {t("friends.offline")} ({offline.length})
            </h2>
            <ul className="flex flex-col gap-1.5">
              {offline.map((friend, index) => (
                <FriendRow key={friend.user.uuid} friend={friend} position={online.length + index} />
              ))}
            </ul>
          </section>
        )}
      </div>
    );
  }

  return (
    <div className="h-full overflow-y-auto p-5" data-testid="friends-view">
      <div className="mx-auto w-full max-w-md">
        <motion.header initial={{ opacity: 0, y: -8 }} animate={{ opacity: 1, y: 0 }} transition={{ duration: 0.3 }} className="mb-5">
          <span className="font-mono text-[10px] tracking-[0.2em] text-muted-foreground uppercase">{t("friends.social_node")}</span>
          <h1 className="text-xl font-bold text-foreground">{t("friends.title")}</h1>
        </motion.header>
        {body}
      </div>
    </div>
  );
}

export function FriendRow({ friend, position }: { friend: FriendStatus; position: number }) {
  const { t } = useI18n();
  const status = friendStatusText(friend);
  return (
    <motion.li
      initial={{ opacity: 0, x: -12 }}
      animate={{ opacity: 1, x: 0 }}
      transition={{ duration: 0.25, delay: rowDelay(position) }}
      data-testid="friend-row"
      data-delay={rowDelay(position)}
      className="panel-shell flex items-center gap-3 px-3 py-2"
    >
      <span className="relative shrink-0">
        <SkinHead skinUrl={friend.user.skin_url} username={friend.user.username} size={32} rounded="rounded-lg" />
        <span
          data-testid="friend-dot"
          className={`absolute -right-0.5 -bottom-0.5 h-2.5 w-2.5 rounded-full border-2 border-background ${friend.is_online ? "bg-emerald-400" : "bg-zinc-500"}`}
        />
      </span>
      <span className="min-w-0 flex-1">
        <span className="block truncate text-sm font-medium text-foreground">{friend.user.username}</span>
        <span className={`block truncate text-xs ${friend.is_playing ? "text-emerald-400" : "text-muted-foreground"}`} data-testid="friend-status">
          {t(status.key, ...status.args)}
        </span>
      </span>
      {friend.is_playing && (
        <span className="shrink-0 text-emerald-400" data-testid="friend-playing-mark">
          <PlayIcon size={14} filled />
        </span>
      )}
    </motion.li>
  );
}
