import { motion } from "framer-motion";
import { useCallback, useState } from "react";

import { PlayIcon, Spinner } from "../../components/icons";
import { QuietImage } from "../../components/QuietImage";
import { useI18n } from "../../i18n";
import { getDashboard } from "../../lib/commands";
import { newsImageUrl } from "../../lib/images";
import type { DashboardData, FriendStatus, NewsItem, PackSummary, User } from "../../lib/types";
import { usePolling } from "../../lib/usePolling";
import { DASHBOARD_POLL_MS, EMPTY_DASHBOARD, newsDate, newsExcerpt, quickPlayPack, weekBars, weekTotalText } from "./dashboardRules";

export interface DashboardViewProps {
  // Handed over by the launcher window; the dashboard does not use it.
  user: User | null;
  lastPackId: string | null;
  active: boolean;
  packs: PackSummary[];
  onQuickPlay(packId: string): void;
}

const RISE = { initial: { opacity: 0, y: 8 }, animate: { opacity: 1, y: 0 }, transition: { duration: 0.3, ease: "easeOut" } } as const;

// Asks for the dashboard while shown: at once and every 30 seconds. A failed
// call shows the empty dashboard until a later one succeeds; the spinner
// shows only until the first call has ended.
export function DashboardView({ lastPackId, active, packs, onQuickPlay }: DashboardViewProps) {
  const { t } = useI18n();
  const [dashboard, setDashboard] = useState<DashboardData | null>(null);
  const [loading, setLoading] = useState(true);

  const poll = useCallback(
    () =>
      getDashboard()
        .then(
          (answer) => setDashboard(answer),
          () => setDashboard(EMPTY_DASHBOARD),
        )
        .finally(() => setLoading(false)),
    [],
  );
  usePolling(active, DASHBOARD_POLL_MS, poll);

  if (loading) {
    return (
      <div className="flex h-full items-center justify-center" role="status" data-testid="dashboard-loading">
        <Spinner className="h-5 w-5 text-primary" />
      </div>
    );
  }

  const data = dashboard ?? EMPTY_DASHBOARD;
  const pack = quickPlayPack(packs, lastPackId);

  return (
    <div className="h-full overflow-y-auto p-5" data-testid="dashboard">
      <div className="mx-auto flex max-w-3xl flex-col gap-6">
        {pack && (
          <motion.section {...RISE}>
            <h2 className="panel-caption mb-2">{t("dashboard.quick_play")}</h2>
            <button
              type="button"
              data-testid="quick-play"
              onClick={() => onQuickPlay(pack.id)}
              className="group deck-panel diagonal-cut flex w-full items-center gap-4 px-5 py-4 text-left transition-colors hover:border-primary/40"
            >
              <span className="gradient-primary flex h-11 w-11 shrink-0 items-center justify-center rounded-lg text-primary-foreground">
                <PlayIcon size={20} filled />
              </span>
              <span className="min-w-0 flex-1">
                <span className="ui-kicker block text-[10px] text-primary">{t("dashboard.primary_route")}</span>
                <span className="block truncate text-base font-semibold text-foreground">{pack.name}</span>
                <span className="block text-xs text-muted-foreground">Minecraft {pack.mc_version}</span>
              </span>
              <span className="shrink-0 text-sm font-bold tracking-wide text-primary opacity-0 transition-opacity group-hover:opacity-100">
                {t("home.play")}
              </span>
            </button>
          </motion.section>
        )}

        <section>
          <h2 className="panel-caption mb-2">{t("dashboard.friends_playing")}</h2>
          {data.friends_playing.length === 0 ? (
            <p className="text-sm text-muted-foreground">{t("dashboard.no_friends_playing")}</p>
          ) : (
            <div className="flex gap-3 overflow-x-auto pb-1" data-testid="friends-playing">
              {data.friends_playing.map((friend) => (
                <PlayingFriendCard key={friend.user.uuid} friend={friend} />
              ))}
            </div>
          )}
        </section>

        <section>
          <div className="mb-2 flex items-baseline justify-between">
            <h2 className="panel-caption">{t("dashboard.weekly_stats")}</h2>
            <span className="text-xs text-muted-foreground" data-testid="week-total">
              {t("dashboard.total_time", weekTotalText(t, data.weekly_stats.total_minutes))}
            </span>
          </div>
          <WeekBars dailyMinutes={data.weekly_stats.daily_minutes} />
        </section>

        <section>
          <h2 className="panel-caption mb-2">{t("dashboard.news")}</h2>
          {data.news.length === 0 ? (
            <p className="text-sm text-muted-foreground">{t("dashboard.no_news")}</p>
          ) : (
            <div className="flex flex-col gap-2" data-testid="news">
              {data.news.map((item) => (
                <NewsCard key={item.id} item={item} />
              ))}
            </div>
          )}
        </section>
      </div>
    </div>
  );
}

function PlayingFriendCard({ friend }: { friend: FriendStatus }) {
  const { t } = useI18n();
  const initial = Array.from(friend.user.username)[0]?.toUpperCase() ?? "";
  return (
    <motion.div
      initial={{ opacity: 0, scale: 0.9 }}
      animate={{ opacity: 1, scale: 1 }}
      transition={{ duration: 0.25 }}
      className="panel-shell flex min-w-[180px] items-center gap-3 px-3 py-2.5"
      data-testid="friend-playing"
    >
      <span className="relative flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-primary/15 text-sm font-bold text-primary">
        {initial}
        <span className="absolute right-0 bottom-0 h-2.5 w-2.5 rounded-full border-2 border-background bg-emerald-400" />
      </span>
      <span className="min-w-0">
        <span className="block truncate text-sm font-medium text-foreground">{friend.user.username}</span>
        <span className="block truncate text-xs text-emerald-400">{t("friends.playing", friend.pack_name ?? "")}</span>
      </span>
    </motion.div>
  );
}

function WeekBars({ dailyMinutes }: { dailyMinutes: readonly number[] }) {
  const { t } = useI18n();
  const bars = weekBars(dailyMinutes);
  return (
    <div className="panel-shell flex h-24 items-end gap-2 px-4 pt-2 pb-1.5" data-testid="week-bars">
      {bars.map((bar, index) => (
        <div key={index} className="flex min-w-0 flex-1 flex-col items-center" data-testid="week-day">
          <span className="h-3 font-mono text-[9px] leading-3 text-muted-foreground" data-testid="week-label">
            {bar.label}
          </span>
          <div className="flex h-16 w-full items-end justify-center">
            {bar.heightPercent > 0 && (
              <motion.div
                data-testid="week-bar"
                className="gradient-primary w-full max-w-7 rounded-t-sm"
                initial={{ height: "0%" }}
                animate={{ height: `${bar.heightPercent}%` }}
                transition={{ duration: 0.5, delay: index * 0.05, ease: "easeOut" }}
                data-height={bar.heightPercent}
              />
            )}
          </div>
          <span className="h-3.5 text-[10px] leading-3.5 text-muted-foreground">{bar.dayKey ? t(bar.dayKey) : ""}</span>
        </div>
      ))}
    </div>
  );
}

function NewsCard({ item }: { item: NewsItem }) {
  const image = newsImageUrl(item.image_url);
  return (
    <motion.article {...RISE} className="panel-shell flex gap-3 px-3 py-2.5" data-testid="news-card">
      {image && <QuietImage testId="news-image" src={image} className="h-12 w-12 shrink-0 rounded-md bg-white/4 object-cover" />}
      <div className="min-w-0 flex-1">
        <h3 className="truncate text-sm font-semibold text-foreground">{item.title}</h3>
        <p className="line-clamp-2 text-xs break-words text-muted-foreground" data-testid="news-text">
          {newsExcerpt(item.content)}
        </p>
        <time className="mt-0.5 block text-[10px] text-muted-foreground/70">{newsDate(item.created_at)}</time>
      </div>
    </motion.article>
  );
}
