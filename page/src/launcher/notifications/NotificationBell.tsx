import clsx from "clsx";
import { AnimatePresence, motion } from "framer-motion";
import { useCallback, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";

import { AlertCircleIcon, BellIcon, NewspaperIcon, PersonPlusIcon, Spinner } from "../../components/icons";
import { useI18n } from "../../i18n";
import { getNotifications, getUnreadCount, markNotificationsRead } from "../../lib/commands";
import type { NotificationItem } from "../../lib/types";
import { usePolling } from "../../lib/usePolling";
import {
  POPOVER_MAX_HEIGHT_PX,
  POPOVER_WIDTH_PX,
  UNREAD_POLL_MS,
  badgeText,
  formatNotificationTime,
  notificationKind,
  notificationText,
  popoverPlace,
  type PopoverPlace,
} from "./bellRules";

const POPOVER_MOTION = {
  initial: { opacity: 0, x: -8, scale: 0.95 },
  animate: { opacity: 1, x: 0, scale: 1 },
  exit: { opacity: 0, x: -8, scale: 0.95 },
  transition: { duration: 0.15 },
} as const;

// Lives from sign-in to sign-out: the unread count is asked for at once and
// every minute whatever is shown. Every failure is ignored and keeps what is
// shown.
export function NotificationBell({ expanded }: { expanded: boolean }) {
  const { t } = useI18n();
  const [unread, setUnread] = useState(0);
  const [open, setOpen] = useState(false);
  const [items, setItems] = useState<NotificationItem[]>([]);
  const [loading, setLoading] = useState(false);
  const [place, setPlace] = useState<PopoverPlace>({ bottom: 0, left: 0 });
  const button = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);

  const pollCount = useCallback(() => getUnreadCount().then(setUnread, () => undefined), []);
  usePolling(true, UNREAD_POLL_MS, pollCount);

  // A press anywhere outside the popover and the bell closes it.
  useEffect(() => {
    if (!open) return undefined;
    const onPress = (event: PointerEvent) => {
      const target = event.target instanceof Node ? event.target : null;
      if (target && (popover.current?.contains(target) || button.current?.contains(target))) return;
      setOpen(false);
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, [open]);

  function toggle() {
    if (open) {
      setOpen(false);
      return;
    }
    const rect = button.current?.getBoundingClientRect();
    if (rect) setPlace(popoverPlace(rect, window.innerWidth, window.innerHeight));
    setOpen(true);
    setLoading(true);
    getNotifications(false)
      .then(setItems, () => undefined)
      .finally(() => setLoading(false));
  }

  function markAllRead() {
    markNotificationsRead([]).then(
      () => {
        setItems((previous) => previous.map((item) => ({ ...item, is_read: true })));
        setUnread(0);
      },
      () => undefined,
    );
  }

  const badge = badgeText(unread);

  return (
    <div className="px-2 pb-1">
      <button
        ref={button}
        type="button"
        data-testid="bell"
        aria-label={t("notifications.title")}
        aria-expanded={open}
        onClick={toggle}
        className={clsx(
          "relative flex h-10 w-full items-center gap-3 rounded-lg px-[11px] text-sm transition-colors",
          open ? "bg-white/6 text-foreground" : "text-muted-foreground hover:bg-white/5 hover:text-foreground",
        )}
      >
        <span className="relative shrink-0">
          <BellIcon size={18} />
          {badge && (
            <span
              data-testid="bell-badge"
              className="absolute -top-1.5 -right-2 flex h-3.5 min-w-3.5 items-center justify-center rounded-full bg-red-500 px-[3px] text-[9px] leading-none font-bold text-white"
            >
              {badge}
            </span>
          )}
        </span>
        <AnimatePresence>
          {expanded && (
            <motion.span
              key="label"
              initial={{ opacity: 0 }}
              animate={{ opacity: 1 }}
              exit={{ opacity: 0 }}
              transition={{ duration: 0.15 }}
              className="truncate whitespace-nowrap"
            >
              {t("notifications.title")}
            </motion.span>
          )}
        </AnimatePresence>
      </button>

      {createPortal(
        <AnimatePresence>
          {open && (
            <motion.div
              ref={popover}
              key="popover"
              {...POPOVER_MOTION}
              role="dialog"
              aria-label={t("notifications.title")}
              data-testid="notifications"
              className="panel-shell fixed z-[60] flex flex-col bg-[hsl(214_22%_8%)]"
              style={{ left: place.left, bottom: place.bottom, width: POPOVER_WIDTH_PX, maxHeight: POPOVER_MAX_HEIGHT_PX }}
            >
              <div className="flex items-end justify-between gap-2 border-b border-white/6 px-4 pt-3 pb-2.5">
                <div className="min-w-0">
                  <div className="panel-caption">{t("notifications.title")}</div>
                  <div className="text-sm font-semibold text-foreground">{t("notifications.title")}</div>
                </div>
                {unread > 0 && (
                  <button
                    type="button"
                    data-testid="mark-all-read"
                    onClick={markAllRead}
                    className="shrink-0 text-xs text-primary transition-colors hover:text-primary/80"
                  >
                    {t("notifications.mark_all_read")}
                  </button>
                )}
              </div>
              <div className="min-h-0 flex-1 overflow-y-auto py-1">
                {loading ? (
                  <div className="flex justify-center py-6" role="status">
                    <Spinner className="h-4 w-4 text-primary" />
                  </div>
                ) : items.length === 0 ? (
                  <p className="py-8 text-center text-xs text-muted-foreground/70">{t("notifications.empty")}</p>
                ) : (
                  <ul>
                    {items.map((item) => (
                      <NotificationRow key={item.id} item={item} />
                    ))}
                  </ul>
                )}
              </div>
            </motion.div>
          )}
        </AnimatePresence>,
        document.body,
      )}
    </div>
  );
}

function KindIcon({ type }: { type: string }) {
  const kind = notificationKind(type);
  if (kind === "friend_request") return <PersonPlusIcon size={14} className="text-sky-400" />;
  if (kind === "news_posted") return <NewspaperIcon size={14} className="text-yellow-400" />;
  return <AlertCircleIcon size={14} className="text-muted-foreground" />;
}

function NotificationRow({ item }: { item: NotificationItem }) {
  const { t } = useI18n();
  return (
    <li
      data-testid="notification"
      data-read={item.is_read ? "true" : "false"}
      className={clsx("flex items-start gap-2.5 px-4 py-2", !item.is_read && "bg-primary/5")}
    >
      <span className="mt-0.5 shrink-0">
        <KindIcon type={item.type} />
      </span>
      <span className="min-w-0 flex-1">
        <span className={clsx("block text-xs break-words", item.is_read ? "text-muted-foreground" : "text-foreground")}>
          {notificationText(t, item)}
        </span>
        <span className="block text-[10px] text-muted-foreground/70" data-testid="notification-time">
          {formatNotificationTime(t, item.created_at)}
        </span>
      </span>
      {!item.is_read && <span className="mt-1.5 h-1.5 w-1.5 shrink-0 rounded-full bg-primary" data-testid="unread-dot" />}
    </li>
  );
}
