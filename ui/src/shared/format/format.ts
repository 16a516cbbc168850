// Numbers, durations and times as the user reads them. Local time throughout; Unix times are
// seconds.
import type { Language } from "../commands/types";

const DAY_MS = 86_400_000;

export const MONTHS_SHORT: Record<Language, readonly string[]> = {
  english: ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"],
  spanish: ["ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"],
};

const month = (language: Language, date: Date): string => MONTHS_SHORT[language][date.getMonth()] ?? "";
const pad2 = (n: number): string => String(n).padStart(2, "0");
const asDate = (d: Date | number): Date => (d instanceof Date ? d : new Date(d));

// 1.5K, 12K, 3M; the thousands branch rounds up to 1000K rather than moving to millions.
export function formatCompact(n: number): string {
  if (!Number.isFinite(n)) return "0";
  const abs = Math.abs(n);
  const scaled = (value: number, unit: string): string => {
    const r = Math.round(value * 10) / 10;
    return (Number.isInteger(r) ? String(r) : r.toFixed(1)) + unit;
  };
  if (abs < 1000) return String(Math.round(n));
  if (abs < 1_000_000) return scaled(n / 1000, "K");
  return scaled(n / 1_000_000, "M");
}

export function formatInteger(n: number): string {
  return Math.round(n).toLocaleString();
}

export function formatDuration(seconds: number, language: Language = "english"): string {
  const minutes = Math.round(seconds / 60);
  if (minutes < 1) return language === "spanish" ? "menos de un minuto" : "under a minute";
  if (minutes < 60) return language === "spanish" || minutes === 1 ? `${minutes} min` : `${minutes} mins`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `${hours}h` : `${hours}h ${rest}m`;
}

// 9:05 am, 12:30 pm; midnight shows as 12.
export function formatClock(date: Date | number): string {
  const d = asDate(date);
  const h = d.getHours();
  return `${h % 12 === 0 ? 12 : h % 12}:${pad2(d.getMinutes())} ${h < 12 ? "am" : "pm"}`;
}

// Local midnight of the date, in milliseconds.
export function startOfDay(date: Date | number): number {
  const d = asDate(date);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

const daysBetween = (from: Date | number, to: Date | number): number =>
  Math.round((startOfDay(to) - startOfDay(from)) / DAY_MS);

// Days in the future count as today.
export function relativeDayLabel(date: Date | number, now: Date | number = new Date(), language: Language = "english"): string {
  const d = asDate(date);
  const days = daysBetween(d, now);
  const spanish = language === "spanish";
  if (days <= 0) return spanish ? "Hoy" : "Today";
  if (days === 1) return spanish ? "Ayer" : "Yesterday";
  return spanish ? `${d.getDate()} ${month(language, d)}` : `${month(language, d)} ${d.getDate()}`;
}

export function dueLabel(unix: number, now: Date | number = new Date(), language: Language = "english"): string {
  const due = new Date(unix * 1000);
  const days = daysBetween(now, due);
  const time = formatClock(due);
  if (language === "spanish") {
    if (days === 0) return `Hoy a las ${time}`;
    if (days === 1) return `Mañana a las ${time}`;
    if (days === -1) return `Ayer a las ${time}`;
    return `${due.getDate()} de ${month(language, due)} a las ${time}`;
  }
  if (days === 0) return `Today at ${time}`;
  if (days === 1) return `Tomorrow at ${time}`;
  if (days === -1) return `Yesterday at ${time}`;
  return `${month(language, due)} ${due.getDate()} at ${time}`;
}

// Groups items by day only: the month counts from 0 and nothing is padded.
export function dayKey(date: Date | number): string {
  const d = asDate(date);
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
}

export function shortDate(date: Date | number): string {
  const d = asDate(date);
  return `${d.getMonth() + 1}/${d.getDate()}`;
}

export function isoDate(date: Date | number): string {
  const d = asDate(date);
  return `${String(d.getFullYear()).padStart(4, "0")}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

export function isoDateInDays(n: number): string {
  const d = new Date();
  d.setDate(d.getDate() + n);
  return isoDate(d);
}

export function clockHHMM(date: Date | number): string {
  const d = asDate(date);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

// Parts out of range roll over as the calendar does (month 13 is January of the next year).
export function parseLocalDateTime(dateText: string, timeText: string): number | null {
  const numeric = (parts: string[], count: number): number[] | null =>
    parts.length === count && parts.every((p) => /^\d+$/.test(p.trim())) ? parts.map((p) => Number(p.trim())) : null;
  const date = numeric(dateText.split("-"), 3);
  const time = numeric(timeText.split(":"), 2);
  if (!date || !time) return null;
  const [y, m, d] = date as [number, number, number];
  const [hh, mm] = time as [number, number];
  const local = new Date(2000, 0, 1, 0, 0, 0, 0);
  local.setFullYear(y, m - 1, d);
  local.setHours(hh, mm, 0, 0);
  const ms = local.getTime();
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : null;
}

// The insights page's comparison with news articles of about 800 words.
export function newsArticles(words: number): number {
  return Math.max(1, Math.round(words / 800));
}

export type LengthBucket = "short" | "medium" | "long";

export function lengthBucket(words: number): LengthBucket {
  if (words < 20) return "short";
  if (words <= 75) return "medium";
  return "long";
}

export function lengthBucketLabels(language: Language): Record<LengthBucket, string> {
  return language === "spanish"
    ? { short: "Corta (< 20 palabras)", medium: "Media (20–75 palabras)", long: "Larga (75+ palabras)" }
    : { short: "Short (< 20 words)", medium: "Medium (20–75 words)", long: "Long (75+ words)" };
}

export function isToday(unix: number): boolean {
  return startOfDay(unix * 1000) === startOfDay(Date.now());
}

function isWithin(unix: number, days: number): boolean {
  const t = unix * 1000;
  const now = Date.now();
  return t >= now - days * DAY_MS && t <= now;
}

export const isWithinWeek = (unix: number): boolean => isWithin(unix, 7);
export const isWithinMonth = (unix: number): boolean => isWithin(unix, 30);
