// The rules of the documents, templates and recordings pages as plain functions: what a card,
// a row or a bulk table shows for given data, without the components around them.
import { formatDuration, type CsvImport, type CsvImportFailure, type Language, type StringTable, type TemplateEntry } from "../../shared";
import type { HubToken } from "../../shared/hub";

export const ROW_CAP = 500;
export const MAX_CHIPS = 6;
export const THUMB_HEIGHT = 128;
export const THUMB_WIDTH = 190;

// Newest first by a time field; equal times keep the order they came in (the sort is stable).
export function newestFirst<T>(items: readonly T[], time: (item: T) => number): T[] {
  return [...items].sort((a, b) => time(b) - time(a));
}

const TONES: ReadonlyArray<readonly [HubToken, HubToken]> = [
  ["tipSoft", "tipSoftBorder"],
  ["successSoft", "successSoftBorder"],
  ["cautionSoft", "cautionSoftBorder"],
  ["dangerSoft", "dangerSoftBorder"],
  ["accentSoft", "accentSoftBorder"],
];

// An image's placeholder tones, from its id's decimal text: the same document always gets the
// same pair.
export function placeholderTone(id: number): readonly [HubToken, HubToken] {
  let h = 0;
  for (const c of String(id)) h = (Math.imul(h, 31) + c.charCodeAt(0)) >>> 0;
  return TONES[h % TONES.length] ?? TONES[0]!;
}

type FailureSection = Partial<Record<string, unknown>>;

// The text of a failed file operation. A section without the two template keys (the documents
// section) shows the fallback for them. A pick that is no ordinary file is said in the words of the
// picker that took it (`notOrdinaryFile`, given where a file is picked): each names what it takes.
export function failureText(kind: string, section: FailureSection, fallback: string, notOrdinaryFile = fallback): string {
  const pick = (key: string): string => {
    const text = section[key];
    return typeof text === "string" ? text : fallback;
  };
  switch (kind) {
    case "UnsupportedFileType":
      return pick("operationUnsupportedFileType");
    case "SourceUnreadable":
      return pick("operationSourceUnreadable");
    case "NotOrdinaryFile":
      return notOrdinaryFile;
    case "StorageFull":
      return pick("operationStorageFull");
    case "PermissionDenied":
    case "ReadOnlyFilesystem":
      return pick("operationPermissionDenied");
    case "TemplateUnparseable":
      return pick("operationTemplateUnparseable");
    case "StoredTemplateUnavailable":
      return pick("operationStoredTemplateUnavailable");
    default:
      return fallback;
  }
}

// The scale at which page 1 of a PDF (its size at scale 1) fits the thumbnail area.
export function thumbnailFit(width: number, height: number): number {
  return Math.min(THUMB_HEIGHT / height, THUMB_WIDTH / width);
}

export type Row = Record<string, string>;

export const emptyRow = (variables: readonly string[]): Row => Object.fromEntries(variables.map((v) => [v, ""]));
const blank = (value: string | undefined): boolean => (value ?? "").trim() === "";

// The first value of the column, as typed, goes into every blank cell of it; with no value in
// the column nothing changes.
export function fillDown(rows: readonly Row[], variable: string): Row[] {
  const value = rows.find((r) => !blank(r[variable]))?.[variable];
  if (value === undefined) return [...rows];
  return rows.map((r) => (blank(r[variable]) ? { ...r, [variable]: value } : r));
}

export function emptyCellCount(rows: readonly Row[], variables: readonly string[]): number {
  let empty = 0;
  for (const r of rows) for (const v of variables) if (blank(r[v])) empty += 1;
  return empty;
}

// What a CSV import does to the table: `rows` takes the table as it is when the answer comes
// (the user may have typed in it while the chooser was open) and gives the file's rows over
// empty ones (a file without data rows keeps the table); the notice says the file was cut at the
// cap. A refused file (too large, or no ordinary file) keeps the table and says why.
export function applyCsvImport(
  variables: readonly string[],
  imported: CsvImport | CsvImportFailure,
  strings: StringTable,
): { rows: (current: Row[]) => Row[]; notice: string | null; failure: string | null } {
  const kept = (current: Row[]) => current;
  if ("failure" in imported) {
    const failure = imported.failure === "NotOrdinaryFile" ? strings.templates.bulkCsvNotOrdinaryFile : strings.templates.bulkCsvTooLarge;
    return { rows: kept, notice: null, failure };
  }
  const rows = imported.rows.length > 0 ? () => imported.rows.map((r) => ({ ...emptyRow(variables), ...r })) : kept;
  return { rows, notice: imported.truncated ? strings.templates.bulkCsvTruncated(ROW_CAP) : null, failure: null };
}

export const outputExtension = (template: Pick<TemplateEntry, "kind">): string => (template.kind === "text" ? "txt" : "docx");

export function defaultPattern(template: Pick<TemplateEntry, "kind" | "name" | "variables">): string {
  const ext = outputExtension(template);
  const first = template.variables[0];
  return first === undefined ? `${template.name}.${ext}` : `{{${first}}} \u2014 ${template.name}.${ext}`;
}

// Seconds a recording has run: never negative, 0 without a known start.
export function elapsedSeconds(active: boolean, startedTs: number | null, nowMs: number): number {
  if (!active || startedTs === null) return 0;
  return Math.max(0, Math.floor(nowMs / 1000) - startedTs);
}

const pad2 = (n: number): string => String(n).padStart(2, "0");

export function formatElapsed(seconds: number): string {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = seconds % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${m}:${pad2(s)}`;
}

export function lifetimeText(
  expiresTs: number | null,
  nowMs: number,
  strings: StringTable["recordings"],
  language: Language,
): string {
  if (expiresTs === null) return strings.keptIndefinitely;
  const left = expiresTs - Math.floor(nowMs / 1000);
  return left <= 0 ? strings.deleting : strings.deletesIn(formatDuration(left, language));
}

// The label of a retention in the settings section, for the recordings' download note.
export function retentionLabel(retention: string, settings: StringTable["settings"]): string | null {
  switch (retention) {
    case "three_hours":
      return settings.retentionThreeHours;
    case "one_day":
      return settings.retentionOneDay;
    case "one_week":
      return settings.retentionOneWeek;
    default:
      return null;
  }
}

// base64 text to bytes, for PDF.js.
export function base64Bytes(text: string): Uint8Array {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}
