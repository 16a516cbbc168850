// What the home page's history panel decides without drawing anything: which records pass the
// filters, how they group by day, when more can be loaded and what an edit sends.
import {
  dayKey,
  lengthBucket,
  relativeDayLabel,
  startOfDay,
  type HistoryRecord,
  type Language,
  type LengthBucket,
} from "../../shared";

export const HISTORY_STEP = 200;
export const LOAD_ALL_LIMIT = 100_000;
export const HOME_POLL_MS = 8000;
export const OPEN_TASKS_SHOWN = 2;
export const HISTORY_MIN_HEIGHT = 480;

export type Period = "all" | "today" | "week" | "month";

export interface HistoryFilters {
  query: string;
  period: Period;
  app: string;
  length: LengthBucket | "";
  tag: string;
}

export const NO_FILTERS: Readonly<HistoryFilters> = Object.freeze({ query: "", period: "all", app: "", length: "", tag: "" });

const HOUR_MS = 3_600_000;

// Both ends of the week and the month count: a record exactly seven days old is in the week.
function withinHours(tsUnix: number, hours: number, now: number): boolean {
  const age = now - tsUnix * 1000;
  return age >= 0 && age <= hours * HOUR_MS;
}

// `lowered` is the record's text in lower case when the caller keeps it, so that a keystroke
// over thousands of records does not lower-case them all again; `bucket` likewise.
export function passesFilters(
  r: HistoryRecord,
  f: HistoryFilters,
  now: number = Date.now(),
  lowered?: string,
  bucket?: LengthBucket,
): boolean {
  const q = f.query.trim().toLowerCase();
  if (q !== "" && !(lowered ?? r.text.toLowerCase()).includes(q)) return false;
  if (f.period === "today" && startOfDay(r.ts_unix * 1000) !== startOfDay(now)) return false;
  if (f.period === "week" && !withinHours(r.ts_unix, 7 * 24, now)) return false;
  if (f.period === "month" && !withinHours(r.ts_unix, 30 * 24, now)) return false;
  if (f.app !== "" && r.app !== f.app) return false;
  if (f.length !== "" && (bucket ?? lengthBucket(r.words)) !== f.length) return false;
  if (f.tag !== "" && r.tag !== f.tag) return false;
  return true;
}

// The search does not count: it has a box of its own.
export function activeFilterCount(f: HistoryFilters): number {
  return (f.period !== "all" ? 1 : 0) + (f.app !== "" ? 1 : 0) + (f.length !== "" ? 1 : 0) + (f.tag !== "" ? 1 : 0);
}

export interface DayGroup<T> {
  key: string;
  label: string;
  items: T[];
}

// By local calendar day, in the order of the reply: a group stands where its first item is.
// `dayOf` may hand back a day key the caller worked out once.
export function groupByDay<T>(
  items: readonly T[],
  tsOf: (item: T) => number,
  now: number = Date.now(),
  language: Language = "english",
  dayOf: (item: T) => string = (item) => dayKey(tsOf(item) * 1000),
): DayGroup<T>[] {
  const groups = new Map<string, DayGroup<T>>();
  for (const item of items) {
    const key = dayOf(item);
    let g = groups.get(key);
    if (!g) {
      g = { key, label: relativeDayLabel(tsOf(item) * 1000, now, language), items: [] };
      groups.set(key, g);
    }
    g.items.push(item);
  }
  return [...groups.values()];
}

// A full page means there may be more behind it.
export function hasMore(history: readonly HistoryRecord[] | null, limit: number): boolean {
  return history !== null && history.length >= limit;
}

// Filters and search see only what is loaded, so either one pulls in everything first.
export function needsLoadAll(f: Pick<HistoryFilters, "query" | "tag">, more: boolean): boolean {
  return more && (f.query !== "" || f.tag !== "");
}

// The distinct applications of the loaded history, for the app filter.
export function distinctApps(records: readonly HistoryRecord[]): string[] {
  const apps = new Set<string>();
  for (const r of records) if (r.app) apps.add(r.app);
  return [...apps].sort();
}

// What a finished tag edit sends: nothing when the tag stays, an emptied tag as null.
export function tagEdit(current: string | null, typed: string): { tag: string | null } | null {
  const next = typed.trim();
  if (next === (current ?? "")) return null;
  return { tag: next === "" ? null : next };
}

// What a finished text edit sends: nothing for an empty or unchanged text.
export function textEdit(current: string, typed: string): string | null {
  const next = typed.trim();
  return next === "" || next === current ? null : next;
}

// A record is known by its time and its text as stored.
export const recordKey = (r: Pick<HistoryRecord, "ts_unix" | "text">): string => `${r.ts_unix}\u0000${r.text}`;
