// The home page: the greeting, today's numbers, the first open tasks and the dictation
// history. The history is read in growing pages and filtered here; only the rows in view (and
// a margin around them) are drawn, so ten thousand loaded records cost what a screenful does.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type ReactNode,
  type RefObject,
} from "react";
import {
  appDisplayName,
  deleteHistoryEntry,
  fontStacks,
  formatClock,
  formatDuration,
  formatInteger,
  getHistory,
  getTags,
  getTasks,
  HISTORY_LIMIT,
  Icon,
  lengthBucket,
  lengthBucketLabels,
  palette,
  setHistoryTag,
  setHistoryText,
  setTaskDone,
  shortDate,
  dayKey,
  useLanguage,
  useStrings,
  type HistoryRecord,
  type Language,
  type LengthBucket,
  type StatsSummary,
  type TaskItem,
  useCopyMark,
} from "../../shared";
import { hubTokens as t } from "../../shared/hub";
import { useLive, useStatsPoll } from "../hooks";
import { Button, EmptyLine, SearchBox, SegmentedControl, copyText, hoverReveal } from "../widgets";
import type { HistoryRequest, PageProps } from "./index";
import {
  HISTORY_MIN_HEIGHT,
  HISTORY_STEP,
  HOME_POLL_MS,
  LOAD_ALL_LIMIT,
  OPEN_TASKS_SHOWN,
  activeFilterCount,
  distinctApps,
  groupByDay,
  hasMore,
  needsLoadAll,
  passesFilters,
  recordKey,
  tagEdit,
  textEdit,
  type Period,
} from "./historyRules";
import { TaskCheckbox } from "./TasksPage";

const LIST_RECHECK_MS = 2000;
const TAG_OPTIONS_ID = "kobu-tag-options";

// ---------------------------------------------------------------------------------------------
// Today's numbers

function TodayBanner({ stats }: { stats: StatsSummary | null }) {
  const s = useStrings().home;
  const language = useLanguage();
  // A reply without numbers counts as a day without dictation.
  const words = stats?.words_today ?? 0;
  const saved = stats?.time_saved_today_secs ?? 0;
  const dictated = words > 0;
  return (
    <div
      data-testid="today-banner"
      style={{
        position: "relative",
        overflow: "hidden",
        borderRadius: 16,
        padding: "22px 28px",
        boxShadow: t.shadow,
        background: `linear-gradient(135deg, ${t.bannerFrom} 0%, ${t.bannerVia} 52%, ${t.bannerTo} 100%)`,
      }}
    >
      <div
        aria-hidden="true"
        style={{
          position: "absolute",
          width: 220,
          height: 220,
          top: -170,
          right: -170,
          borderRadius: "50%",
          background: `radial-gradient(circle, ${t.accentGlow} 0%, transparent 68%)`,
          opacity: 0.5,
          pointerEvents: "none",
        }}
      />
      <div style={{ position: "relative", maxWidth: 460 }}>
        {dictated ? (
          <>
            <div style={{ fontSize: 12.5, color: palette.slate300 }}>{s.tagline}</div>
            <div style={{ fontSize: 22, fontWeight: 600, color: palette.slate050, marginTop: 14 }}>
              {s.dictatedToday(formatInteger(words))}
            </div>
            <div style={{ fontSize: 22, fontWeight: 600, color: t.accent }}>
              {s.savedToday(formatDuration(saved, language))}
            </div>
          </>
        ) : (
          <>
            <div style={{ fontSize: 23, fontWeight: 600, color: palette.slate050 }}>{s.tagline}</div>
            <div style={{ fontSize: 14, color: palette.slate300, marginTop: 10 }}>{s.holdFnAndSpeak}</div>
          </>
        )}
      </div>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// The first open tasks

const panelStyle: CSSProperties = { background: t.cardBgSubtle, boxShadow: t.shadowSoft, borderRadius: 16 };

const smallHeading: CSSProperties = {
  fontSize: 11.5,
  fontWeight: 700,
  letterSpacing: 0.7,
  textTransform: "uppercase",
  color: t.textFaint,
};

function OpenTasksCard({ tasks, onOpenTasks, onTick }: { tasks: TaskItem[]; onOpenTasks: () => void; onTick: (id: number) => void }) {
  const s = useStrings().home;
  const open = tasks.filter((x) => !x.done);
  if (open.length === 0) return null;
  return (
    <div data-testid="open-tasks-card" style={panelStyle}>
      <div
        style={{
          display: "flex",
          alignItems: "center",
          justifyContent: "space-between",
          padding: "10px 18px",
          borderBottom: `1px solid ${t.border}`,
        }}
      >
        <span style={smallHeading}>{s.tasksHeading}</span>
        <button
          type="button"
          data-action="view-all-tasks"
          onClick={onOpenTasks}
          style={{ background: "none", border: "none", padding: 0, cursor: "pointer", color: t.accent, fontSize: 12.5, fontWeight: 600, fontFamily: fontStacks.apple }}
        >
          {s.viewAll(open.length)}
        </button>
      </div>
      <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: 16, padding: "10px 18px" }}>
        {open.slice(0, OPEN_TASKS_SHOWN).map((task) => (
          <div key={task.id} data-home-task={task.id} style={{ display: "flex", alignItems: "center", gap: 10, minWidth: 0 }}>
            <TaskCheckbox size={15} done={false} onClick={() => onTick(task.id)} />
            <span style={{ fontSize: 13.5, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>{task.text}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Drawing only what is in view

// A record with what every keystroke would otherwise work out again.
interface Prepared {
  record: HistoryRecord;
  key: string;
  lower: string;
  day: string;
  bucket: LengthBucket;
}

type Line = { kind: "label"; key: string; label: string } | { kind: "row"; key: string; item: Prepared; last: boolean };

const ESTIMATE_LABEL = 34;
const ESTIMATE_ROW = 96;
const OVERSCAN_PX = 600;

// Heights of the lines drawn so far (the others count as an estimate), the scroll position and
// the lines that cover the view plus a margin on either side.
function useWindowedLines(lines: readonly Line[], viewport: RefObject<HTMLDivElement | null>, fallbackHeight: number) {
  const heights = useRef(new Map<string, number>());
  const [, setVersion] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);
  const observer = useRef<ResizeObserver | null>(null);
  const observed = useRef(new Map<Element, string>());

  useEffect(() => {
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver((entries) => {
      let changed = false;
      for (const entry of entries) {
        const key = observed.current.get(entry.target);
        if (key === undefined) continue;
        const h = (entry.target as HTMLElement).offsetHeight;
        if (h > 0 && heights.current.get(key) !== h) {
          heights.current.set(key, h);
          changed = true;
        }
      }
      if (changed) setVersion((v) => v + 1);
    });
    observer.current = ro;
    return () => {
      ro.disconnect();
      observer.current = null;
      observed.current.clear();
    };
  }, []);

  // One ref callback per line, kept while the line is drawn, so React does not detach and
  // attach it again on every render.
  const callbacks = useRef(new Map<string, (el: HTMLDivElement | null) => void>());
  const measure = useCallback((key: string) => {
    const known = callbacks.current.get(key);
    if (known) return known;
    const fn = (el: HTMLDivElement | null) => {
      const ro = observer.current;
      if (!el) return;
      if (el.offsetHeight > 0) heights.current.set(key, el.offsetHeight);
      if (ro && observed.current.get(el) !== key) {
        observed.current.set(el, key);
        ro.observe(el);
      }
    };
    callbacks.current.set(key, fn);
    return fn;
  }, []);

  // Lines that left the view are no longer observed.
  const forget = useCallback((keep: ReadonlySet<string>) => {
    for (const key of callbacks.current.keys()) if (!keep.has(key)) callbacks.current.delete(key);
    const ro = observer.current;
    for (const [el, key] of observed.current) {
      if (!keep.has(key) || !el.isConnected) {
        ro?.unobserve(el);
        observed.current.delete(el);
      }
    }
  }, []);

  const tops: number[] = new Array<number>(lines.length + 1);
  let acc = 0;
  for (let i = 0; i < lines.length; i++) {
    tops[i] = acc;
    const line = lines[i]!;
    acc += heights.current.get(line.key) ?? (line.kind === "label" ? ESTIMATE_LABEL : ESTIMATE_ROW);
  }
  tops[lines.length] = acc;

  const height = viewport.current?.clientHeight || fallbackHeight;
  const from = Math.max(0, scrollTop - OVERSCAN_PX);
  const to = scrollTop + height + OVERSCAN_PX;
  // The first line that ends below `from`, then on while lines start above `to`.
  let lo = 0;
  let hi = lines.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid + 1]! <= from) lo = mid + 1;
    else hi = mid;
  }
  const start = lo;
  let end = start;
  while (end < lines.length && tops[end]! < to) end++;

  return {
    start,
    end,
    before: tops[start] ?? 0,
    after: acc - (tops[end] ?? acc),
    measure,
    forget,
    onScroll: (top: number) => setScrollTop(top),
    resetScroll: () => setScrollTop(0),
  };
}

// ---------------------------------------------------------------------------------------------
// One record

const linkButton: CSSProperties = {
  background: "none",
  border: "none",
  padding: 0,
  cursor: "pointer",
  fontFamily: fontStacks.apple,
};

function TagControl({ tag, hover, onSave }: { tag: string | null; hover: boolean; onSave: (tag: string | null) => void }) {
  const s = useStrings().home;
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(tag ?? "");
  const finished = useRef(false);
  const start = () => {
    finished.current = false;
    setDraft(tag ?? "");
    setEditing(true);
  };
  const commit = () => {
    if (finished.current) return;
    finished.current = true;
    setEditing(false);
    const edit = tagEdit(tag, draft);
    if (edit) onSave(edit.tag);
  };
  if (editing) {
    return (
      <input
        autoFocus
        data-field="tag"
        list={TAG_OPTIONS_ID}
        value={draft}
        placeholder={s.tagPlaceholder}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter") commit();
          else if (e.key === "Escape") {
            finished.current = true;
            setDraft(tag ?? "");
            setEditing(false);
          }
        }}
        style={{
          width: 68,
          boxSizing: "border-box",
          fontSize: 11,
          padding: "2px 6px",
          borderRadius: 9999,
          border: `1px solid ${t.borderStrong}`,
          background: t.raised,
          color: t.textBody,
          outline: "none",
          fontFamily: fontStacks.apple,
        }}
      />
    );
  }
  if (tag) {
    return (
      <button
        type="button"
        data-tag-pill={tag}
        title={s.editTag}
        onClick={start}
        style={{
          ...linkButton,
          maxWidth: 68,
          overflow: "hidden",
          textOverflow: "ellipsis",
          whiteSpace: "nowrap",
          fontSize: 11,
          fontWeight: 600,
          padding: "2px 8px",
          borderRadius: 9999,
          background: t.accentSoft,
          color: t.accent,
        }}
      >
        {tag}
      </button>
    );
  }
  return (
    <button
      type="button"
      data-action="add-tag"
      onClick={start}
      style={{
        ...linkButton,
        fontSize: 11,
        padding: "1px 7px",
        borderRadius: 9999,
        border: `1px dashed ${t.borderStrong}`,
        color: t.textFaint,
        ...hoverReveal(hover),
        whiteSpace: "nowrap",
      }}
    >
      {s.addTag}
    </button>
  );
}

function RecordText({
  text,
  expanded,
  onToggleExpanded,
  onSave,
}: {
  text: string;
  expanded: boolean;
  onToggleExpanded: () => void;
  onSave: (newText: string) => void;
}) {
  const s = useStrings().home;
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(text);
  const [overflows, setOverflows] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const finished = useRef(false);

  // Whether the text is taller than six lines, measured whenever it changes.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || expanded) return;
    setOverflows(el.scrollHeight > el.clientHeight + 1);
  }, [text, expanded, editing]);

  const commit = () => {
    if (finished.current) return;
    finished.current = true;
    setEditing(false);
    const next = textEdit(text, draft);
    if (next !== null) onSave(next);
  };

  if (editing) {
    return (
      <textarea
        autoFocus
        data-field="text"
        rows={6}
        value={draft}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
            e.preventDefault();
            commit();
          } else if (e.key === "Escape") {
            finished.current = true;
            setDraft(text);
            setEditing(false);
          }
        }}
        style={{
          width: "100%",
          boxSizing: "border-box",
          fontSize: 13.5,
          lineHeight: 1.5,
          padding: "6px 8px",
          borderRadius: 8,
          border: `1px solid ${t.borderStrong}`,
          background: t.raised,
          color: t.textBody,
          resize: "vertical",
          fontFamily: fontStacks.apple,
        }}
      />
    );
  }
  const clamp: CSSProperties = expanded
    ? {}
    : { display: "-webkit-box", WebkitLineClamp: 6, WebkitBoxOrient: "vertical", overflow: "hidden" };
  return (
    <>
      <div
        ref={box}
        data-testid="history-text"
        title={s.editTextHint}
        onClick={() => {
          finished.current = false;
          setDraft(text);
          setEditing(true);
        }}
        style={{ fontSize: 13.5, lineHeight: 1.5, whiteSpace: "pre-wrap", overflowWrap: "anywhere", cursor: "text", ...clamp }}
      >
        {text}
      </div>
      {(overflows || expanded) && (
        <button type="button" data-action="show-more" onClick={onToggleExpanded} style={{ ...linkButton, color: t.accent, fontSize: 12, marginTop: 2 }}>
          {expanded ? s.showLess : s.showMore}
        </button>
      )}
    </>
  );
}

function HistoryRow({
  record,
  last,
  expanded,
  onToggleExpanded,
  reload,
}: {
  record: HistoryRecord;
  last: boolean;
  expanded: boolean;
  onToggleExpanded: () => void;
  reload: () => void;
}) {
  const s = useStrings().home;
  const [hover, setHover] = useState(false);
  const [copied, markCopied] = useCopyMark();
  const when = record.ts_unix * 1000;

  // The browser's clipboard: the page's loopback origin is a secure context in both web views.
  const copy = () => void copyText(record.text).then((ok) => ok && markCopied());

  const hoverControl = (shown: boolean): CSSProperties => ({
    ...linkButton,
    display: "inline-flex",
    padding: 4,
    borderRadius: 7,
    color: t.textFaint,
    ...hoverReveal(shown),
  });

  return (
    <div
      data-history-row={record.ts_unix}
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
      style={{
        display: "flex",
        gap: 14,
        padding: "11px 4px",
        borderBottom: last ? "none" : `1px solid ${t.border}`,
        background: hover ? t.hover : "transparent",
      }}
    >
      <div style={{ width: 74, flexShrink: 0, display: "flex", flexDirection: "column", gap: 3, fontVariantNumeric: "tabular-nums" }}>
        <div style={{ fontSize: 12.5, fontWeight: 600 }}>{shortDate(when)}</div>
        <div style={{ fontSize: 11, color: t.textFaint, display: "flex", alignItems: "center", gap: 4 }}>
          {formatClock(when)}
          {record.clip && (
            <span title={s.clippedHint} data-clip="" style={{ display: "inline-flex" }}>
              <Icon name="clip" size={11} />
            </span>
          )}
          {record.cloud_instruction != null && (
            <span title={s.cloudResultHint(record.cloud_instruction)} data-cloud="" style={{ display: "inline-flex", color: t.accent }}>
              <Icon name="cloud" size={11} />
            </span>
          )}
        </div>
        <div>
          <TagControl
            tag={record.tag}
            hover={hover}
            onSave={(tag) => void setHistoryTag(record.ts_unix, record.text, tag).then(reload)}
          />
        </div>
      </div>
      <div style={{ flex: 1, minWidth: 0 }}>
        <RecordText
          text={record.text}
          expanded={expanded}
          onToggleExpanded={onToggleExpanded}
          onSave={(newText) => void setHistoryText(record.ts_unix, record.text, newText).then(reload)}
        />
        {record.cloud_instruction != null ? (
          <div data-testid="record-source" style={{ fontSize: 11, color: t.accent, marginTop: 4 }}>
            {s.cloudResultHint(record.cloud_instruction)}
          </div>
        ) : record.app ? (
          <div data-testid="record-source" style={{ fontSize: 11, color: t.textFaint, marginTop: 4 }}>
            {appDisplayName(record.app)}
          </div>
        ) : null}
      </div>
      <div style={{ display: "flex", alignItems: "flex-start", gap: 2, flexShrink: 0 }}>
        <button
          type="button"
          data-action="copy"
          data-copied={copied ? "true" : "false"}
          title={copied ? s.copied : s.copy}
          aria-label={copied ? s.copied : s.copy}
          onClick={copy}
          style={{ ...hoverControl(hover || copied), color: copied ? t.accent : t.textFaint }}
        >
          <Icon name={copied ? "check" : "copy"} size={15} />
        </button>
        <button
          type="button"
          data-action="remove"
          title={s.remove}
          aria-label={s.remove}
          onClick={() => void deleteHistoryEntry(record.ts_unix, record.text).then(reload)}
          style={hoverControl(hover)}
        >
          <Icon name="close" size={15} />
        </button>
      </div>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// The history panel

const selectStyle: CSSProperties = {
  height: 34,
  borderRadius: 9,
  border: `1px solid ${t.border}`,
  background: t.raised,
  color: t.textBody,
  fontSize: 13,
  padding: "0 10px",
  fontFamily: fontStacks.apple,
};

// Each record's derived values, worked out once per reply and reused by every keystroke.
function prepare(history: readonly HistoryRecord[]): Prepared[] {
  return history.map((record) => ({
    record,
    key: recordKey(record),
    lower: record.text.toLowerCase(),
    day: dayKey(record.ts_unix * 1000),
    bucket: lengthBucket(record.words),
  }));
}

function linesOf(passing: readonly Prepared[], now: number, language: Language): Line[] {
  const lines: Line[] = [];
  for (const g of groupByDay(passing, (p) => p.record.ts_unix, now, language, (p) => p.day)) {
    lines.push({ kind: "label", key: `day:${g.key}`, label: g.label });
    g.items.forEach((item, i) => lines.push({ kind: "row", key: item.key, item, last: i === g.items.length - 1 }));
  }
  return lines;
}

function HistoryPanel({
  history,
  tags,
  more,
  loadingMore,
  onLoadMore,
  onLoadAll,
  reload,
  request,
}: {
  history: HistoryRecord[] | null;
  tags: string[];
  more: boolean;
  loadingMore: boolean;
  onLoadMore: () => void;
  onLoadAll: () => void;
  reload: () => void;
  request: HistoryRequest | null;
}) {
  const s = useStrings().home;
  const language = useLanguage();
  const [query, setQuery] = useState("");
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [period, setPeriod] = useState<Period>("all");
  const [app, setApp] = useState("");
  const [length, setLength] = useState<LengthBucket | "">("");
  const [tag, setTag] = useState("");
  const [listHeight, setListHeight] = useState(HISTORY_MIN_HEIGHT);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());
  const area = useRef<HTMLDivElement>(null);

  // A request from the overlay sets the tag and the search, each time one arrives.
  useEffect(() => {
    if (!request) return;
    setTag(request.tag ?? "");
    setQuery(request.query ?? "");
  }, [request]);

  // Filters and search see only what is loaded: either one pulls in everything first.
  useEffect(() => {
    if (!loadingMore && needsLoadAll({ query, tag }, more)) onLoadAll();
  }, [query, tag, more, loadingMore, onLoadAll]);

  // The list fills the window down to its bottom, never less than the minimum.
  useEffect(() => {
    const fit = () => {
      const el = area.current;
      if (!el) return;
      const top = el.getBoundingClientRect().top;
      setListHeight(Math.max(HISTORY_MIN_HEIGHT, Math.round(window.innerHeight - top - 36)));
    };
    fit();
    window.addEventListener("resize", fit);
    const timer = window.setInterval(fit, LIST_RECHECK_MS);
    return () => {
      window.removeEventListener("resize", fit);
      window.clearInterval(timer);
    };
  }, []);

  const prepared = useMemo(() => (history ? prepare(history) : []), [history]);
  const apps = useMemo(() => distinctApps(history ?? []), [history]);
  const needle = query.trim().toLowerCase();
  const lines = useMemo(() => {
    const now = Date.now();
    const filters = { query: needle, period, app, length, tag };
    const passing = prepared.filter((p) => passesFilters(p.record, filters, now, p.lower, p.bucket));
    return linesOf(passing, now, language);
  }, [prepared, needle, period, app, length, tag, language]);

  const win = useWindowedLines(lines, area, listHeight);
  // A new filter starts the list at its top.
  useEffect(() => {
    if (area.current) area.current.scrollTop = 0;
    win.resetScroll();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [needle, period, app, length, tag]);

  const shown = lines.slice(win.start, win.end);
  useEffect(() => win.forget(new Set(shown.map((l) => l.key))));

  const active = activeFilterCount({ query, period, app, length, tag });
  const labels = lengthBucketLabels(language);

  let body: ReactNode = null;
  if (history === null) body = null;
  else if (history.length === 0) body = <EmptyLine padding={36}>{s.emptyHistory}</EmptyLine>;
  else if (lines.length === 0)
    body = <EmptyLine padding={36}>{query.trim() !== "" ? s.noMatchesQuery(query) : s.noMatchesFilters}</EmptyLine>;
  else
    body = (
      <>
        <div style={{ height: win.before }} />
        {shown.map((line) =>
          line.kind === "label" ? (
            <div
              key={line.key}
              ref={win.measure(line.key)}
              data-day-label={line.label}
              style={{
                paddingTop: 14,
                fontSize: 11,
                fontWeight: 700,
                letterSpacing: 0.6,
                textTransform: "uppercase",
                color: t.accent,
              }}
            >
              {line.label}
            </div>
          ) : (
            <div key={line.key} ref={win.measure(line.key)}>
              <HistoryRow
                record={line.item.record}
                last={line.last}
                expanded={expanded.has(line.key)}
                onToggleExpanded={() =>
                  setExpanded((was) => {
                    const next = new Set(was);
                    if (next.has(line.key)) next.delete(line.key);
                    else next.add(line.key);
                    return next;
                  })
                }
                reload={reload}
              />
            </div>
          ),
        )}
        <div style={{ height: win.after }} />
      </>
    );

  return (
    <div data-testid="history-panel" style={panelStyle}>
      <div
        style={{
          display: "flex",
          alignItems: "center",
          justifyContent: "space-between",
          gap: 12,
          padding: "16px 18px",
          borderBottom: `1px solid ${t.border}`,
        }}
      >
        <span style={smallHeading}>{s.dictationHistory}</span>
        <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
          <SearchBox value={query} onChange={setQuery} placeholder={s.searchHistory} minWidth={180} />
          <button
            type="button"
            data-action="filter"
            data-active-filters={active}
            title={s.filter}
            aria-label={s.filter}
            aria-expanded={filtersOpen}
            onClick={() => setFiltersOpen((v) => !v)}
            style={{
              position: "relative",
              width: 34,
              height: 34,
              borderRadius: 9,
              border: "none",
              cursor: "pointer",
              display: "inline-flex",
              alignItems: "center",
              justifyContent: "center",
              background: filtersOpen || active > 0 ? t.accentSoft : t.raised,
              color: active > 0 ? t.accent : t.textMuted,
            }}
          >
            <Icon name="filter" size={16} />
            {active > 0 && (
              <span
                data-testid="filter-badge"
                style={{
                  position: "absolute",
                  top: -5,
                  right: -5,
                  minWidth: 15,
                  height: 15,
                  padding: "0 4px",
                  boxSizing: "border-box",
                  borderRadius: 9999,
                  background: t.accent,
                  color: t.onAccent,
                  fontSize: 9.5,
                  fontWeight: 700,
                  lineHeight: "15px",
                  textAlign: "center",
                }}
              >
                {active}
              </span>
            )}
          </button>
        </div>
      </div>
      <div
        data-testid="filter-row"
        data-open={filtersOpen ? "true" : "false"}
        style={{
          display: "grid",
          gridTemplateRows: filtersOpen ? "1fr" : "0fr",
          transition: "grid-template-rows 240ms cubic-bezier(0.25,0.46,0.45,0.94)",
        }}
      >
        <div style={{ overflow: "hidden", minHeight: 0 }}>
          <div
            style={{
              display: "flex",
              flexWrap: "wrap",
              alignItems: "center",
              gap: 10,
              padding: "12px 18px",
              borderBottom: `1px solid ${t.border}`,
              visibility: filtersOpen ? "visible" : "hidden",
            }}
          >
            <SegmentedControl<Period>
              options={[
                { value: "today", label: s.today },
                { value: "week", label: s.thisWeek },
                { value: "month", label: s.thisMonth },
              ]}
              value={period}
              onChange={(v) => setPeriod((was) => (was === v ? "all" : v))}
            />
            <select data-filter="app" value={app} onChange={(e) => setApp(e.target.value)} style={selectStyle}>
              <option value="">{s.anyApp}</option>
              {apps.map((a) => (
                <option key={a} value={a}>
                  {appDisplayName(a)}
                </option>
              ))}
            </select>
            <select data-filter="length" value={length} onChange={(e) => setLength(e.target.value as LengthBucket | "")} style={selectStyle}>
              <option value="">{s.anyLength}</option>
              {(["short", "medium", "long"] as const).map((b) => (
                <option key={b} value={b}>
                  {labels[b]}
                </option>
              ))}
            </select>
            <select data-filter="tag" value={tag} onChange={(e) => setTag(e.target.value)} style={selectStyle}>
              <option value="">{s.anyTag}</option>
              {tag !== "" && !tags.includes(tag) && <option value={tag}>{tag}</option>}
              {tags.map((x) => (
                <option key={x} value={x}>
                  {x}
                </option>
              ))}
            </select>
            {active > 0 && (
              <button
                type="button"
                data-action="clear-filters"
                onClick={() => {
                  setPeriod("all");
                  setApp("");
                  setLength("");
                  setTag("");
                }}
                style={{ ...linkButton, color: t.textMuted, fontSize: 12.5, textDecoration: "underline" }}
              >
                {s.clearFilters}
              </button>
            )}
          </div>
        </div>
      </div>
      <datalist id={TAG_OPTIONS_ID}>
        {tags.map((x) => (
          <option key={x} value={x} />
        ))}
      </datalist>
      <div
        ref={area}
        data-testid="history-list"
        onScroll={(e) => win.onScroll(e.currentTarget.scrollTop)}
        style={{ height: listHeight, overflowY: "auto", padding: "6px 18px 14px", boxSizing: "border-box" }}
      >
        {body}
        {history !== null && more && (
          <div style={{ display: "flex", justifyContent: "center", marginTop: 14 }}>
            <Button variant="ghost" size="sm" disabled={loadingMore} onClick={onLoadMore}>
              {loadingMore ? s.loading : s.loadMore}
            </Button>
          </div>
        )}
      </div>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// The page

export function HomePage({
  openPage,
  displayName = "",
  historyRequest = null,
}: Pick<PageProps, "openPage" | "displayName" | "historyRequest">) {
  const s = useStrings().home;
  const stats = useStatsPoll();
  const [history, setHistory] = useState<HistoryRecord[] | null>(null);
  const [tags, setTags] = useState<string[]>([]);
  const [tasks, setTasks] = useState<TaskItem[]>([]);
  const [limit, setLimit] = useState(HISTORY_LIMIT);
  const [loadingMore, setLoadingMore] = useState(false);
  const live = useLive();
  // The limit the shown list was asked with: a reply to a smaller request that arrives after a
  // larger one must not shrink the list again.
  const asked = useRef(HISTORY_LIMIT);

  const readHistory = useCallback(async (n: number) => {
    const list = await getHistory(n);
    if (live.current && n >= asked.current) setHistory(Array.isArray(list) ? list : []);
  }, []);
  const readTags = useCallback(async () => {
    const list = await getTags();
    if (live.current) setTags(Array.isArray(list) ? list : []);
  }, []);
  const readTasks = useCallback(async () => {
    const list = await getTasks();
    if (live.current) setTasks(Array.isArray(list) ? list : []);
  }, []);

  useEffect(() => {
    const all = () => {
      void readHistory(limit);
      void readTags();
      void readTasks();
    };
    all();
    const timer = window.setInterval(all, HOME_POLL_MS);
    return () => window.clearInterval(timer);
  }, [limit, readHistory, readTags, readTasks]);

  const reloadHistory = useCallback(() => {
    void readHistory(asked.current);
    void readTags();
  }, [readHistory, readTags]);

  const grow = useCallback(
    async (n: number) => {
      setLoadingMore(true);
      asked.current = Math.max(asked.current, n);
      await readHistory(n);
      if (!live.current) return;
      setLimit((was) => Math.max(was, n));
      setLoadingMore(false);
    },
    [readHistory],
  );
  const more = hasMore(history, limit);
  const onLoadMore = useCallback(() => void grow(limit + HISTORY_STEP), [grow, limit]);
  // Once everything was asked for, a list still full is as long as the load-all limit allows.
  const onLoadAll = useCallback(() => {
    if (asked.current < LOAD_ALL_LIMIT) void grow(LOAD_ALL_LIMIT);
  }, [grow]);

  const name = displayName.trim();
  return (
    <div data-testid="home-page" style={{ maxWidth: 1400 }}>
      <h1
        data-testid="page-title"
        style={{ margin: "0 0 22px", fontSize: 32, fontWeight: 600, letterSpacing: -0.5, color: t.textStrong }}
      >
        {name !== "" ? s.welcomeBack(name) : s.welcomeBackPlain}
      </h1>
      <div style={{ display: "flex", flexDirection: "column", gap: 18 }}>
        <TodayBanner stats={stats} />
        <OpenTasksCard
          tasks={tasks}
          onOpenTasks={() => openPage("tasks")}
          onTick={(id) => void setTaskDone(id, true).then(readTasks)}
        />
        <HistoryPanel
          history={history}
          tags={tags}
          more={more}
          loadingMore={loadingMore}
          onLoadMore={onLoadMore}
          onLoadAll={onLoadAll}
          reload={reloadHistory}
          request={historyRequest}
        />
      </div>
    </div>
  );
}
