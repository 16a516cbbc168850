// What the storage-issue banner shows for a list of issues, apart from drawing it: the areas
// it names, whether a per-file hint follows, and its reset and retry rows.
import type { Language, StorageIssue, StringTable } from "../shared";

type SidebarKey = keyof StringTable["sidebar"];

export const WHOLE_STORES: ReadonlySet<string> = new Set([
  "notes", "tasks", "contacts", "snippets", "usage_insights", "dictionary", "stats", "cloud_history",
  "documents", "templates", "recordings", "settings",
]);

const PER_FILE_PREFIXES = ["document/", "template/", "recording/"] as const;

export const KEY_MISSING_REASON = "encryption key missing (existing data may depend on it)";
export const KEY_MALFORMED_REASON = "stored key is malformed";
export const WRITE_FAILED_PREFIX = "write failed:";

// The page whose sidebar label names where a store's data shows.
export function storeArea(label: string): SidebarKey | null {
  switch (label) {
    case "notes":
      return "notes";
    case "tasks":
      return "tasks";
    case "documents":
    case "templates":
      return "documents";
    case "recordings":
      return "recordings";
    case "dictionary":
      return "dictionary";
    case "snippets":
      return "snippets";
    case "contacts":
      return "mail";
    case "cloud_history":
      return "cloud";
    case "usage_insights":
    case "stats":
      return "insights";
    case "settings":
      return "settings";
  }
  if (label.startsWith("document/") || label.startsWith("template/")) return "documents";
  if (label.startsWith("recording/")) return "recordings";
  return null;
}

// "A", "A and B", "A, B, and C" in English; "A y B", "A, B y C" in Spanish.
export function joinAreas(areas: readonly string[], language: Language): string {
  const and = language === "spanish" ? " y " : " and ";
  if (areas.length <= 1) return areas[0] ?? "";
  if (areas.length === 2) return `${areas[0]}${and}${areas[1]}`;
  const head = areas.slice(0, -1).join(", ");
  const last = areas[areas.length - 1];
  return language === "spanish" ? `${head} y ${last}` : `${head}, and ${last}`;
}

export interface RetryRow {
  store: string;
  reason: string;
}

export interface IssueView {
  // The data key's own issue; when there is one the banner shows nothing else.
  keychain: StorageIssue | null;
  // Sidebar keys, distinct, in reply order.
  areas: SidebarKey[];
  perFile: boolean;
  resetRows: string[];
  retryRows: RetryRow[];
}

export function issueView(issues: readonly StorageIssue[]): IssueView {
  const keychain = issues.find((i) => i.store === "keychain") ?? null;
  const areas: SidebarKey[] = [];
  const resetRows: string[] = [];
  const retryRows: RetryRow[] = [];
  let perFile = false;
  for (const issue of issues) {
    const area = storeArea(issue.store);
    if (area && !areas.includes(area)) areas.push(area);
    if (PER_FILE_PREFIXES.some((p) => issue.store.startsWith(p))) perFile = true;
    if (!WHOLE_STORES.has(issue.store)) continue;
    if (issue.locked) {
      if (!resetRows.includes(issue.store)) resetRows.push(issue.store);
    } else if (issue.reason.startsWith(WRITE_FAILED_PREFIX)) {
      // The row stays where its store first failed and tells the latest reason.
      const row = retryRows.find((r) => r.store === issue.store);
      if (row) row.reason = issue.reason;
      else retryRows.push({ store: issue.store, reason: issue.reason });
    }
  }
  return { keychain, areas, perFile, resetRows, retryRows };
}
