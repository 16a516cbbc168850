// Statistics of dictation and of the other features, in two tabs: lifetime figures with the
// last seven days and a 70-day streak heatmap, and one calendar month at a time. The core
// computes every figure; the page formats and draws them.
import { useEffect, useState, type ReactNode } from "react";
import {
  emptyMonthlyStats,
  formatCompact,
  formatDuration,
  formatInteger,
  getMonthlyStats,
  Icon,
  newsArticles,
  useLanguage,
  useStrings,
  type IconName,
  type Language,
  type MonthlySummary,
  type StatsSummary,
  type StringTable,
} from "../../shared";
import { hubTokens as t } from "../../shared/hub";
import { STATS_POLL_MS, useStatsPoll } from "../hooks";
import { Card, PageHeader } from "../widgets";

type InsightStrings = StringTable["insights"];

// The typing speed the fun fact compares with (the time-saved figures use the core's own).
export const FUN_FACT_WPM = 40;
export const HEATMAP_COLUMNS = 10;
export const HEATMAP_ROWS = 7;

export function heatLevel(value: number, max: number): 0 | 1 | 2 | 3 | 4 {
  if (!(value > 0)) return 0;
  const ratio = value / Math.max(1, max);
  if (ratio > 0.75) return 4;
  if (ratio > 0.5) return 3;
  if (ratio > 0.25) return 2;
  return 1;
}

// A bar's height in percent of the chart: a day with words never shrinks below 6 %, an empty
// day is a 3 % stub.
export function barPercent(value: number, max: number): number {
  if (!(value > 0)) return 3;
  return Math.max(6, (value / Math.max(1, max)) * 100);
}

export const largest = (values: ReadonlyArray<number>): number => Math.max(1, ...values.map((v) => (Number.isFinite(v) ? v : 0)));

// The label under column c of n: today under the last, else the weekday's letter (Sunday first).
export function columnLabel(c: number, n: number, todayWeekday: number, s: Pick<InsightStrings, "today" | "dowLetters">): string {
  if (c === n - 1) return s.today;
  const day = (((todayWeekday - (n - 1 - c)) % 7) + 7) % 7;
  return s.dowLetters[day] ?? "";
}

export function funFact(avgWpm: number, s: Pick<InsightStrings, "funFactMultiple" | "funFactNoMultiple">): string {
  return avgWpm > 0 ? s.funFactMultiple((avgWpm / FUN_FACT_WPM).toFixed(1), FUN_FACT_WPM) : s.funFactNoMultiple(FUN_FACT_WPM);
}

export function monthTitle(year: number, month: number, language: Language): string {
  return new Date(year, month - 1, 1).toLocaleDateString(language === "spanish" ? "es-ES" : "en-US", { month: "long", year: "numeric" });
}

export function stepMonth(year: number, month: number, delta: 1 | -1): { year: number; month: number } {
  const index = year * 12 + (month - 1) + delta;
  return { year: Math.floor(index / 12), month: (((index % 12) + 12) % 12) + 1 };
}

const currentMonth = (): { year: number; month: number } => {
  const now = new Date();
  return { year: now.getFullYear(), month: now.getMonth() + 1 };
};

const HEAT_COLOURS = [t.track, t.accentSoft, t.accentSoftHover, t.accentSoftBorder, t.accent] as const;

function tooltip(words: number, saved: number, s: InsightStrings, language: Language): string {
  return words > 0 ? s.wordsSaved(formatInteger(words), formatDuration(saved, language)) : s.noActivity;
}

function StatCard({
  label,
  icon,
  foot,
  wide = false,
  value,
  accent = false,
  children,
}: {
  label: ReactNode;
  icon?: IconName;
  foot?: ReactNode;
  wide?: boolean;
  value: string;
  accent?: boolean;
  children?: ReactNode;
}) {
  return (
    <Card style={wide ? { width: "100%", boxSizing: "border-box" } : { flex: "1 1 200px", minWidth: 200 }}>
      <div
        style={{
          display: "flex",
          alignItems: "center",
          gap: 6,
          fontSize: 11.5,
          fontWeight: 700,
          letterSpacing: 0.6,
          textTransform: "uppercase",
          color: t.textFaint,
          marginBottom: 14,
        }}
      >
        {icon && <Icon name={icon} size={13} />}
        <span style={{ flex: 1 }}>{label}</span>
      </div>
      <div data-testid="stat-value" style={{ fontSize: 44, fontWeight: 600, textAlign: "center", lineHeight: 1, color: accent ? t.accent : t.textStrong }}>
        {value}
      </div>
      {foot != null && (
        <div data-testid="stat-foot" style={{ fontSize: 12.5, color: t.textMuted, textAlign: "center", marginTop: 12 }}>
          {foot}
        </div>
      )}
      {children}
    </Card>
  );
}

const SectionLabel = ({ children }: { children: ReactNode }) => (
  <div style={{ fontSize: 11.5, fontWeight: 700, textTransform: "uppercase", color: t.textFaint, margin: "4px 0 -6px 2px" }}>{children}</div>
);

const Row = ({ children }: { children: ReactNode }) => <div style={{ display: "flex", flexWrap: "wrap", gap: 18 }}>{children}</div>;

export function WeekBars({ data, timeSaved }: { data: ReadonlyArray<number>; timeSaved: ReadonlyArray<number> }) {
  const s = useStrings().insights;
  const language = useLanguage();
  const max = largest(data);
  const today = new Date().getDay();
  return (
    <div data-testid="week-bars">
      <div style={{ display: "flex", gap: 8, height: 120, alignItems: "flex-end" }}>
        {data.map((v, i) => (
          <div key={i} style={{ flex: 1, height: "100%", display: "flex", alignItems: "flex-end" }} title={tooltip(v, timeSaved[i] ?? 0, s, language)}>
            <div
              data-testid="bar"
              style={{
                width: "100%",
                height: `${barPercent(v, max)}%`,
                borderRadius: 6,
                background: v > 0 ? t.accent : t.track,
                transition: "height 240ms ease",
              }}
            />
          </div>
        ))}
      </div>
      <div style={{ display: "flex", gap: 8, marginTop: 6 }}>
        {data.map((_, i) => (
          <div key={i} data-testid="bar-label" style={{ flex: 1, textAlign: "center", fontSize: 10.5, color: t.textFaint }}>
            {columnLabel(i, data.length, today, s)}
          </div>
        ))}
      </div>
    </div>
  );
}

export function StreakHeatmap({ words, timeSaved }: { words: ReadonlyArray<number>; timeSaved: ReadonlyArray<number> }) {
  const s = useStrings().insights;
  const language = useLanguage();
  const max = largest(words);
  return (
    <div data-testid="heatmap" style={{ display: "flex", gap: 4, overflowX: "auto", justifyContent: "center" }}>
      {Array.from({ length: HEATMAP_COLUMNS }, (_, l) => (
        <div key={l} style={{ display: "flex", flexDirection: "column", gap: 4 }}>
          {Array.from({ length: HEATMAP_ROWS }, (_, u) => {
            const i = l * HEATMAP_ROWS + u;
            const v = words[i] ?? 0;
            const level = heatLevel(v, max);
            return (
              <div
                key={u}
                data-testid="heat-cell"
                data-level={level}
                title={tooltip(v, timeSaved[i] ?? 0, s, language)}
                style={{ width: 13, height: 13, borderRadius: 3.5, background: HEAT_COLOURS[level], flexShrink: 0 }}
              />
            );
          })}
        </div>
      ))}
    </div>
  );
}

function WpmCard({ value, s, withFunFact }: { value: number; s: InsightStrings; withFunFact: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <Card style={{ width: "100%", boxSizing: "border-box" }}>
      <div style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 11.5, fontWeight: 700, letterSpacing: 0.6, textTransform: "uppercase", color: t.textFaint, marginBottom: 14 }}>
        <span style={{ flex: 1 }}>{s.wpmCardTitle}</span>
        {withFunFact && (
          <button
            type="button"
            data-testid="fun-fact-toggle"
            title={s.funFact}
            aria-label={open ? s.hideFunFact : s.showFunFact}
            aria-expanded={open}
            onClick={() => setOpen((v) => !v)}
            style={{ background: "transparent", border: "none", padding: 2, cursor: "pointer", color: open ? t.accent : t.textFaint, display: "inline-flex" }}
          >
            <Icon name="info" size={15} />
          </button>
        )}
      </div>
      <div data-testid="stat-value" style={{ fontSize: 44, fontWeight: 600, textAlign: "center", lineHeight: 1, color: t.accent }}>
        {formatInteger(value)}
      </div>
      <div style={{ fontSize: 12.5, color: t.textMuted, textAlign: "center", marginTop: 12 }}>{s.wpmFoot}</div>
      {withFunFact && open && (
        <div data-testid="fun-fact" style={{ background: t.tipSoft, borderRadius: 10, padding: "10px 14px", textAlign: "center", fontSize: 12.5, marginTop: 14, color: t.textBody }}>
          {funFact(value, s)}
        </div>
      )}
    </Card>
  );
}

interface LibraryFigures {
  tasks: number;
  notes: number;
  referenceDocs: number;
  documents: number;
  recordings: number;
  snippets: number;
  emails: number;
  whatsapp: number;
  cloud: number;
}

function Library({ f, s }: { f: LibraryFigures; s: InsightStrings }) {
  return (
    <>
      <SectionLabel>{s.yourKobuLibrary}</SectionLabel>
      <Row>
        <StatCard label={s.tasksCompletedCardTitle} icon="tasks" value={formatCompact(f.tasks)} accent foot={s.tasksCompletedFoot} />
        <StatCard label={s.notesCreatedCardTitle} icon="notes" value={formatCompact(f.notes)} foot={s.notesCreatedFoot} />
        <StatCard label={s.referenceDocsOpenedCardTitle} icon="file" value={formatCompact(f.referenceDocs)} accent foot={s.referenceDocsOpenedFoot} />
        <StatCard label={s.documentsGeneratedCardTitle} icon="file" value={formatCompact(f.documents)} foot={s.documentsGeneratedFoot} />
        <StatCard label={s.recordingsMadeCardTitle} icon="record" value={formatCompact(f.recordings)} foot={s.recordingsMadeFoot} />
        <StatCard label={s.snippetsUsedCardTitle} icon="snippets" value={formatCompact(f.snippets)} accent foot={s.snippetsUsedFoot} />
        <StatCard label={s.emailsCardTitle} icon="mail" value={formatCompact(f.emails)} foot={s.emailsFoot} />
        <StatCard label={s.whatsappCardTitle} icon="whatsapp" value={formatCompact(f.whatsapp)} accent foot={s.whatsappFoot} />
      </Row>
      <StatCard label={s.cloudActionsCardTitle} icon="cloud" wide value={formatCompact(f.cloud)} foot={s.cloudActionsFoot} />
    </>
  );
}

function UsageTab({ st }: { st: StatsSummary }) {
  const s = useStrings().insights;
  const language = useLanguage();
  return (
    <div data-tab="usage" style={{ display: "flex", flexDirection: "column", gap: 18 }}>
      <StatCard label={s.timeSaved} wide value={formatDuration(st.time_saved_secs, language)} accent foot={s.timeSavedFoot} />
      <Row>
        <StatCard
          label={s.totalWordsDictated}
          value={formatCompact(st.total_words)}
          foot={s.newsArticlesFoot(formatInteger(newsArticles(st.total_words)))}
        />
        <StatCard label={s.totalCleanups} value={formatCompact(st.total_sessions)} accent foot={s.dictationsImproved} />
        <StatCard label={s.avgTimeSavedCardTitle} value={formatDuration(st.avg_time_saved_secs, language)} foot={s.avgTimeSavedFoot} />
      </Row>
      <WpmCard value={st.avg_wpm} s={s} withFunFact />
      <Library
        s={s}
        f={{
          tasks: st.lifetime_tasks_completed,
          notes: st.lifetime_notes_created,
          referenceDocs: st.lifetime_reference_docs_opened,
          documents: st.lifetime_documents_generated,
          recordings: st.lifetime_recordings_made,
          snippets: st.lifetime_snippets_expanded,
          emails: st.lifetime_emails_drafted + st.lifetime_emails_sent,
          whatsapp: st.lifetime_whatsapp_drafted + st.lifetime_whatsapp_sent,
          cloud: st.lifetime_cloud_actions,
        }}
      />
      <Row>
        <Card style={{ flex: "1 1 340px" }}>
          <div style={{ display: "flex", alignItems: "baseline", marginBottom: 16 }}>
            <span style={{ flex: 1, fontSize: 14, fontWeight: 600, color: t.textStrong }}>{s.sevenDayActivity}</span>
            <span data-testid="words-today" style={{ fontSize: 12, color: t.textFaint }}>
              {formatInteger(st.words_today)} {s.todaySuffix}
            </span>
          </div>
          <WeekBars data={st.last7_words} timeSaved={st.last7_time_saved} />
        </Card>
        <Card style={{ flex: "0 1 240px" }}>
          <div style={{ display: "flex", alignItems: "center", marginBottom: 16 }}>
            <span style={{ flex: 1, fontSize: 14, fontWeight: 600, color: t.textStrong }}>{s.streak}</span>
            <span data-testid="streak" style={{ display: "inline-flex", alignItems: "center", gap: 4, color: t.accent, fontSize: 13, fontWeight: 600 }}>
              {formatInteger(st.day_streak)} {st.day_streak === 1 ? s.day : s.days}
              <Icon name="flame" size={15} />
            </span>
          </div>
          <StreakHeatmap words={st.heatmap_words} timeSaved={st.heatmap_time_saved} />
          <div style={{ fontSize: 12, color: t.textFaint, textAlign: "center", marginTop: 14 }}>{s.streakFoot}</div>
        </Card>
      </Row>
    </div>
  );
}

function MonthlyTab() {
  const s = useStrings().insights;
  const language = useLanguage();
  const [shown, setShown] = useState(currentMonth);
  const [data, setData] = useState<MonthlySummary>(() => emptyMonthlyStats(shown.year, shown.month));
  const now = currentMonth();
  const isCurrent = shown.year === now.year && shown.month === now.month;

  useEffect(() => {
    let live = true;
    const read = () =>
      void getMonthlyStats(shown.year, shown.month).then((m) => {
        if (live) setData(m);
      });
    read();
    const here = currentMonth();
    const timer = shown.year === here.year && shown.month === here.month ? window.setInterval(read, STATS_POLL_MS) : null;
    return () => {
      live = false;
      if (timer !== null) window.clearInterval(timer);
    };
  }, [shown.year, shown.month]);

  const navButton = (disabled: boolean) => ({
    width: 32,
    height: 32,
    borderRadius: 8,
    border: `1px solid ${t.borderStrong}`,
    background: "transparent",
    color: t.textBody,
    display: "inline-flex",
    alignItems: "center",
    justifyContent: "center",
    cursor: disabled ? "default" : "pointer",
    opacity: disabled ? 0.4 : 1,
  });

  return (
    <div data-tab="monthly" style={{ display: "flex", flexDirection: "column", gap: 18 }}>
      <div style={{ display: "flex", alignItems: "center", justifyContent: "center", gap: 14 }}>
        <button
          type="button"
          data-testid="prev-month"
          title={s.monthlyPrevMonth}
          aria-label={s.monthlyPrevMonth}
          onClick={() => setShown((m) => stepMonth(m.year, m.month, -1))}
          style={navButton(false)}
        >
          <Icon name="chevronDown" size={16} style={{ transform: "rotate(90deg)" }} />
        </button>
        <div data-testid="month-title" style={{ fontSize: 17, fontWeight: 600, minWidth: 160, textAlign: "center", color: t.textStrong }}>
          {monthTitle(shown.year, shown.month, language)}
        </div>
        <button
          type="button"
          data-testid="next-month"
          title={s.monthlyNextMonth}
          aria-label={s.monthlyNextMonth}
          disabled={isCurrent}
          onClick={() => setShown((m) => stepMonth(m.year, m.month, 1))}
          style={navButton(isCurrent)}
        >
          <Icon name="chevronDown" size={16} style={{ transform: "rotate(-90deg)" }} />
        </button>
      </div>
      <StatCard label={s.timeSaved} wide value={formatDuration(data.time_saved_secs, language)} accent foot={s.timeSavedFoot} />
      <Row>
        <StatCard label={s.totalWordsDictated} value={formatCompact(data.total_words)} foot={s.newsArticlesFoot(formatInteger(newsArticles(data.total_words)))} />
        <StatCard label={s.totalCleanups} value={formatCompact(data.total_sessions)} accent foot={s.dictationsImproved} />
        <StatCard label={s.avgTimeSavedCardTitle} value={formatDuration(data.avg_time_saved_secs, language)} accent foot={s.avgTimeSavedFoot} />
        <StatCard label={s.wpmCardTitle} value={formatInteger(data.avg_wpm)} foot={s.wpmFoot} />
      </Row>
      <Library
        s={s}
        f={{
          tasks: data.tasks_completed,
          notes: data.notes_created,
          referenceDocs: data.reference_docs_opened,
          documents: data.documents_generated,
          recordings: data.recordings_made,
          snippets: data.snippets_expanded,
          emails: data.emails,
          whatsapp: data.whatsapp,
          cloud: data.cloud_actions,
        }}
      />
    </div>
  );
}

export function InsightsPage() {
  const s = useStrings().insights;
  const [tab, setTab] = useState<"usage" | "monthly">("usage");
  // Polled while the page is open, whichever tab shows.
  const stats = useStatsPoll();
  const tabButton = (key: "usage" | "monthly", label: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={tab === key}
      data-tab-button={key}
      onClick={() => setTab(key)}
      style={{
        borderRadius: 8,
        padding: "7px 14px",
        fontSize: 13,
        fontWeight: 600,
        border: "none",
        cursor: "pointer",
        fontFamily: "inherit",
        background: tab === key ? t.accentSoft : "transparent",
        color: tab === key ? t.accent : t.textMuted,
      }}
    >
      {label}
    </button>
  );
  return (
    <div style={{ maxWidth: 1400 }}>
      <PageHeader>{s.pageTitle}</PageHeader>
      <div role="tablist" style={{ display: "flex", gap: 6, marginBottom: 20 }}>
        {tabButton("usage", s.usageTab)}
        {tabButton("monthly", s.monthlyTab)}
      </div>
      {tab === "usage" ? <UsageTab st={stats} /> : <MonthlyTab />}
    </div>
  );
}
