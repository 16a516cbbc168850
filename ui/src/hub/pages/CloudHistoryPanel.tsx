// The answers of cloud instructions given in the overlay, at the bottom of the cloud page:
// searched, filtered by provider and tag, loaded 50 more at a time (everything once a search or
// a filter is on, so they always cover the whole history), copied, edited, tagged and removed.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import {
  CLOUD_HISTORY_LIMIT,
  copyToClipboard,
  deleteCloudHistoryEntry,
  formatClock,
  formatInteger,
  getCloudHistory,
  Icon,
  setCloudHistoryTag,
  setCloudHistoryText,
  shortDate,
  useStrings,
  type CloudHistoryItem,
  type CloudProviderKind,
  useCopyMark,
} from "../../shared";
import { hubTokens as t } from "../../shared/hub";
import { Button, Collapsible, SegmentedControl } from "../widgets";
import { useLive } from "../hooks";

// The providers' colours: the dot of a history row and of the cloud page's provider tiles.
export const PROVIDER_COLOURS: Readonly<Record<CloudProviderKind, string>> = {
  gemini: "#4E7FFF",
  open_ai: "#10A37F",
  anthropic: "#C96442",
};

export const PAGE_STEP = 50;
export const LOAD_ALL_LIMIT = 100_000;
export const MIN_LIST_HEIGHT = 480;
export const HEIGHT_POLL_MS = 2000;

export type ProviderFilter = "all" | CloudProviderKind;

export const activeFilterCount = (provider: ProviderFilter, tag: string): number => (provider !== "all" ? 1 : 0) + (tag !== "" ? 1 : 0);

// A full page may have more behind it; a short one is everything there is.
export const mayHaveMore = (read: number, limit: number): boolean => read >= limit;

export function tagChoices(items: ReadonlyArray<CloudHistoryItem>): string[] {
  const tags = new Set<string>();
  for (const item of items) if (item.tag) tags.add(item.tag);
  // Plain code-unit order, the same in every locale.
  return [...tags].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export function shownItems(items: ReadonlyArray<CloudHistoryItem>, query: string, provider: ProviderFilter, tag: string): CloudHistoryItem[] {
  const q = query.toLowerCase();
  return items.filter(
    (item) =>
      (provider === "all" || item.provider === provider) &&
      (tag === "" || item.tag === tag) &&
      (q === "" || item.instruction.toLowerCase().includes(q) || item.text.toLowerCase().includes(q)),
  );
}

// What a committed tag edit sends: nothing when it did not change (null counts as empty), and
// null for a tag of spaces only.
export function tagEdit(typed: string, current: string | null): { send: false } | { send: true; tag: string | null } {
  const trimmed = typed.trim();
  if (trimmed === (current ?? "")) return { send: false };
  return { send: true, tag: trimmed === "" ? null : trimmed };
}

// An answer is never saved empty, nor saved unchanged.
export function textEdit(typed: string, current: string): { send: false } | { send: true; text: string } {
  const trimmed = typed.trim();
  if (trimmed === "" || trimmed === current) return { send: false };
  return { send: true, text: trimmed };
}

const iconButton = (visible: boolean): CSSProperties => ({
  background: "transparent",
  border: "none",
  padding: 4,
  borderRadius: 6,
  cursor: "pointer",
  color: t.textMuted,
  visibility: visible ? "visible" : "hidden",
  display: "inline-flex",
});

function CloudHistoryRow({ item, last, reload }: { item: CloudHistoryItem; last: boolean; reload: () => void }) {
  const strings = useStrings();
  const h = strings.home;
  const s = strings.cloud;
  const [hover, setHover] = useState(false);
  const [editingTag, setEditingTag] = useState(false);
  const [tagText, setTagText] = useState("");
  const [editingText, setEditingText] = useState(false);
  const [bodyText, setBodyText] = useState("");
  const [expanded, setExpanded] = useState(false);
  const [overflows, setOverflows] = useState(false);
  const [copied, markCopied] = useCopyMark();
  const clamp = useRef<HTMLDivElement>(null);
  // An edit ends once: by Enter, by leaving the field, or by Escape (which commits nothing);
  // the blur of a field that goes away after Enter or Escape finds it ended.
  const tagDone = useRef(true);
  const textDone = useRef(true);

  useLayoutEffect(() => {
    const el = clamp.current;
    if (!el || expanded) return;
    setOverflows(el.scrollHeight - el.clientHeight > 1);
  }, [item.text, expanded, editingText]);

  const startTag = () => {
    tagDone.current = false;
    setTagText(item.tag ?? "");
    setEditingTag(true);
  };
  const commitTag = () => {
    if (tagDone.current) return;
    tagDone.current = true;
    setEditingTag(false);
    const edit = tagEdit(tagText, item.tag);
    if (edit.send) void setCloudHistoryTag(item.id, edit.tag).then(reload);
  };
  const tagKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") commitTag();
    if (e.key === "Escape") {
      tagDone.current = true;
      setEditingTag(false);
    }
  };

  const startText = () => {
    textDone.current = false;
    setBodyText(item.text);
    setEditingText(true);
  };
  const commitText = () => {
    if (textDone.current) return;
    textDone.current = true;
    setEditingText(false);
    const edit = textEdit(bodyText, item.text);
    if (edit.send) void setCloudHistoryText(item.id, edit.text).then(reload);
  };
  const textKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
      e.preventDefault();
      commitText();
    }
    if (e.key === "Escape") {
      textDone.current = true;
      setEditingText(false);
    }
  };

  const when = new Date(item.ts_unix * 1000);
  const pill: CSSProperties = {
    display: "inline-block",
    maxWidth: 68,
    overflow: "hidden",
    textOverflow: "ellipsis",
    whiteSpace: "nowrap",
    fontSize: 11,
    fontWeight: 600,
    padding: "2px 8px",
    borderRadius: 9999,
    cursor: "pointer",
    fontFamily: "inherit",
    boxSizing: "border-box",
  };
  return (
    <div
      data-history-item={item.id}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        display: "flex",
        gap: 14,
        padding: "14px 18px",
        background: hover ? t.hover : "transparent",
        borderBottom: last ? "none" : `1px solid ${t.border}`,
      }}
    >
      <div style={{ width: 74, flexShrink: 0, display: "flex", flexDirection: "column", alignItems: "flex-start", gap: 4 }}>
        <div style={{ fontWeight: 700, fontSize: 12.5, color: t.textStrong }}>{shortDate(when)}</div>
        <div style={{ fontSize: 11.5, color: t.textMuted }}>{formatClock(when)}</div>
        <span data-provider-dot={item.provider} style={{ width: 7, height: 7, borderRadius: "50%", background: PROVIDER_COLOURS[item.provider] ?? t.textFaint }} />
        {editingTag ? (
          <input
            autoFocus
            data-testid="tag-input"
            value={tagText}
            placeholder={h.tagPlaceholder}
            onChange={(e) => setTagText(e.target.value)}
            onKeyDown={tagKey}
            onBlur={commitTag}
            style={{ width: 68, boxSizing: "border-box", fontSize: 11, padding: "2px 6px", borderRadius: 6, border: `1px solid ${t.borderStrong}`, background: t.raised, color: t.textStrong }}
          />
        ) : item.tag ? (
          <button type="button" data-testid="tag-pill" title={h.editTag} onClick={startTag} style={{ ...pill, border: "none", background: t.accentSoft, color: t.accent }}>
            {item.tag}
          </button>
        ) : (
          <button
            type="button"
            data-testid="add-tag"
            onClick={startTag}
            style={{ ...pill, border: `1px dashed ${t.borderStrong}`, background: "transparent", color: t.textMuted, visibility: hover ? "visible" : "hidden" }}
          >
            {h.addTag}
          </button>
        )}
      </div>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 12, fontWeight: 700, color: t.textMuted }}>{item.instruction}</div>
        {editingText ? (
          <textarea
            autoFocus
            data-testid="text-input"
            rows={6}
            value={bodyText}
            onChange={(e) => setBodyText(e.target.value)}
            onKeyDown={textKey}
            onBlur={commitText}
            style={{
              width: "100%",
              boxSizing: "border-box",
              marginTop: 6,
              resize: "vertical",
              fontSize: 13,
              lineHeight: 1.5,
              padding: "8px 10px",
              borderRadius: 8,
              border: `1px solid ${t.borderStrong}`,
              background: t.raised,
              color: t.textStrong,
              fontFamily: "inherit",
            }}
          />
        ) : (
          <div
            ref={clamp}
            data-testid="answer"
            title={h.editTextHint}
            onClick={startText}
            style={{
              marginTop: 5,
              fontSize: 13,
              lineHeight: 1.5,
              color: t.textBody,
              whiteSpace: "pre-wrap",
              cursor: "text",
              ...(expanded ? {} : { display: "-webkit-box", WebkitLineClamp: 4, WebkitBoxOrient: "vertical", overflow: "hidden" }),
            }}
          >
            {item.text}
          </div>
        )}
        {!editingText && (overflows || expanded) && (
          <button
            type="button"
            data-testid="show-more"
            onClick={() => setExpanded((v) => !v)}
            style={{ background: "transparent", border: "none", padding: 0, marginTop: 4, color: t.accent, cursor: "pointer", fontSize: 12, fontFamily: "inherit" }}
          >
            {expanded ? h.showLess : h.showMore}
          </button>
        )}
        <div data-testid="usage" style={{ fontSize: 11.5, color: t.textFaint, marginTop: 6 }}>
          {item.model}
          {" · "}
          {s.cloudTestUsage(formatInteger(item.input_tokens), formatInteger(item.output_tokens))}
        </div>
      </div>
      <div style={{ display: "flex", flexDirection: "column", gap: 4, flexShrink: 0 }}>
        <button
          type="button"
          data-testid="copy"
          title={copied ? h.copied : h.copy}
          aria-label={copied ? h.copied : h.copy}
          onClick={() => {
            void copyToClipboard(item.text);
            markCopied();
          }}
          style={iconButton(hover || copied)}
        >
          <Icon name={copied ? "check" : "copy"} size={15} style={copied ? { color: t.accent } : undefined} />
        </button>
        <button
          type="button"
          data-testid="remove"
          title={s.historyRemove}
          aria-label={s.historyRemove}
          onClick={() => void deleteCloudHistoryEntry(item.id).then(reload)}
          style={iconButton(hover)}
        >
          <Icon name="close" size={15} />
        </button>
      </div>
    </div>
  );
}

export function CloudHistoryPanel() {
  const strings = useStrings();
  const h = strings.home;
  const s = strings.cloud;
  const [items, setItems] = useState<CloudHistoryItem[]>([]);
  const [limit, setLimit] = useState(CLOUD_HISTORY_LIMIT);
  const [loading, setLoading] = useState(false);
  const [query, setQuery] = useState("");
  const [provider, setProvider] = useState<ProviderFilter>("all");
  const [tag, setTag] = useState("");
  const [filterOpen, setFilterOpen] = useState(false);
  const [height, setHeight] = useState(MIN_LIST_HEIGHT);
  const area = useRef<HTMLDivElement>(null);
  const live = useLive();
  const limitRef = useRef(limit);
  limitRef.current = limit;

  const read = useCallback(async (n: number) => {
    const list = await getCloudHistory(n);
    if (live.current) setItems(Array.isArray(list) ? list : []);
  }, []);
  const reload = useCallback(() => void read(limitRef.current), [read]);

  useEffect(() => {
    void read(CLOUD_HISTORY_LIMIT);
  }, [read]);

  const more = mayHaveMore(items.length, limit);
  const narrowing = query !== "" || provider !== "all" || tag !== "";

  const loadMore = async () => {
    if (loading) return;
    const next = limit + PAGE_STEP;
    setLoading(true);
    await read(next);
    setLimit(next);
    setLoading(false);
  };

  // A search or a filter works on the whole history: while one is on and more may be there,
  // everything is read once.
  useEffect(() => {
    if (!narrowing || !more || loading) return;
    setLoading(true);
    void read(LOAD_ALL_LIMIT).then(() => {
      setLimit(LOAD_ALL_LIMIT);
      setLoading(false);
    });
  }, [narrowing, more, loading, read]);

  useEffect(() => {
    const measure = () => {
      const top = area.current?.getBoundingClientRect().top ?? 0;
      setHeight(Math.max(MIN_LIST_HEIGHT, Math.round(window.innerHeight - top - 18)));
    };
    measure();
    window.addEventListener("resize", measure);
    const timer = window.setInterval(measure, HEIGHT_POLL_MS);
    return () => {
      window.removeEventListener("resize", measure);
      window.clearInterval(timer);
    };
  }, [filterOpen]);

  const filters = activeFilterCount(provider, tag);
  const tags = tagChoices(items);
  const shown = shownItems(items, query, provider, tag);
  const filterTinted = filterOpen || filters > 0;

  return (
    <div data-testid="cloud-history" style={{ background: t.cardBgSubtle, borderRadius: 16, boxShadow: t.shadowSoft, overflow: "hidden" }}>
      <div style={{ display: "flex", alignItems: "center", gap: 10, padding: "16px 18px 12px" }}>
        <div style={{ flex: 1, fontSize: 11.5, fontWeight: 700, letterSpacing: "0.06em", textTransform: "uppercase", color: t.textFaint }}>
          {s.historyHeading}
        </div>
        {items.length > 0 && (
          <>
            <div style={{ position: "relative", minWidth: 180 }}>
              <Icon name="search" size={14} style={{ position: "absolute", left: 10, top: 9, color: t.textFaint }} />
              <input
                data-testid="history-search"
                value={query}
                placeholder={h.searchHistory}
                onChange={(e) => setQuery(e.target.value)}
                style={{
                  width: "100%",
                  boxSizing: "border-box",
                  padding: "7px 10px 7px 30px",
                  borderRadius: 9,
                  border: `1px solid ${t.borderStrong}`,
                  background: t.raised,
                  color: t.textStrong,
                  fontSize: 12.5,
                  fontFamily: "inherit",
                }}
              />
            </div>
            <button
              type="button"
              data-testid="filter-button"
              title={h.filter}
              aria-label={h.filter}
              aria-expanded={filterOpen}
              onClick={() => setFilterOpen((v) => !v)}
              style={{
                position: "relative",
                width: 34,
                height: 34,
                borderRadius: 9,
                cursor: "pointer",
                display: "inline-flex",
                alignItems: "center",
                justifyContent: "center",
                border: `1px solid ${filterTinted ? t.accentSoftBorder : t.borderStrong}`,
                background: filterTinted ? t.accentSoft : "transparent",
                color: filterTinted ? t.accent : t.textMuted,
              }}
            >
              <Icon name="filter" size={16} />
              {filters > 0 && (
                <span
                  data-testid="filter-count"
                  style={{
                    position: "absolute",
                    top: -5,
                    right: -5,
                    minWidth: 16,
                    height: 16,
                    borderRadius: 9999,
                    background: t.accent,
                    color: t.onAccent,
                    fontSize: 10,
                    fontWeight: 700,
                    display: "flex",
                    alignItems: "center",
                    justifyContent: "center",
                  }}
                >
                  {filters}
                </span>
              )}
            </button>
          </>
        )}
      </div>
      {items.length > 0 && (
        <Collapsible open={filterOpen}>
          <div data-testid="filter-row" style={{ display: "flex", alignItems: "center", gap: 10, flexWrap: "wrap", padding: "0 18px 12px" }}>
            {tags.length > 0 && (
              <select
                data-testid="tag-filter"
                value={tag}
                onChange={(e) => setTag(e.target.value)}
                style={{ padding: "7px 10px", borderRadius: 9, border: `1px solid ${t.borderStrong}`, background: t.raised, color: t.textStrong, fontFamily: "inherit" }}
              >
                <option value="">{h.anyTag}</option>
                {tags.map((x) => (
                  <option key={x} value={x}>
                    {x}
                  </option>
                ))}
              </select>
            )}
            <SegmentedControl<ProviderFilter>
              options={[
                { value: "all", label: s.historyFilterAll },
                { value: "gemini", label: s.cloudProviderGemini },
                { value: "open_ai", label: s.cloudProviderOpenAi },
                { value: "anthropic", label: s.cloudProviderAnthropic },
              ]}
              value={provider}
              onChange={setProvider}
            />
            {filters > 0 && (
              <Button
                variant="ghost"
                size="sm"
                onClick={() => {
                  setProvider("all");
                  setTag("");
                }}
              >
                {h.clearFilters}
              </Button>
            )}
          </div>
        </Collapsible>
      )}
      <div ref={area} data-testid="history-list" style={{ height, overflowY: "auto", borderTop: `1px solid ${t.border}` }}>
        {items.length === 0 ? (
          <div style={{ padding: "28px 18px", fontSize: 13, color: t.textMuted }}>{s.historyEmpty}</div>
        ) : shown.length === 0 ? (
          <div data-testid="no-matches" style={{ padding: "28px 18px", fontSize: 13, color: t.textMuted }}>
            {query !== "" ? s.historyNoMatchesQuery(query) : s.historyNoMatchesFilter}
          </div>
        ) : (
          shown.map((item, i) => <CloudHistoryRow key={item.id} item={item} last={i === shown.length - 1} reload={reload} />)
        )}
        {more && items.length > 0 && (
          <div style={{ padding: "12px 18px 18px" }}>
            <Button variant="ghost" size="sm" disabled={loading} onClick={() => void loadMore()}>
              {loading ? h.loading : h.loadMore}
            </Button>
          </div>
        )}
      </div>
    </div>
  );
}
