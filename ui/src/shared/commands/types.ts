// The records the core sends and takes, in their snake_case JSON forms.

// The names an enumeration argument accepts come from the core's command list, as the core
// reads them.
import type { CloudAskChoice, Language, ModelKind, Provider, Recurrence } from "@generated/commands";

export type { CloudAskChoice, Language, ModelKind, Recurrence };
export type CloudProviderKind = Provider;
export type TransformKind = "bullets" | "shorten" | "actions" | "email" | "email_reply" | "translate_es" | "translate_en";

export interface Settings {
  cleanup_mode: string;
  cleanup_level: string;
  asr_model: string;
  display_name: string;
  email_greeting: string;
  email_sign_off: string;
  email_signature: string;
  accent_color: string;
  background_mode: string;
  overlay_corner: string;
  language: Language;
  hotkey: string;
  history_retention: string;
  cloud_history_retention: string;
  recording_retention: string;
  recording_transcription_enabled: boolean;
  crash_reporting_enabled: boolean;
  usage_insights_enabled: boolean;
  cloud_provider: CloudProviderKind;
  cloud_model: string;
  language_chosen: boolean;
  onboarding_completed: boolean;
}

export interface PermissionStatus {
  accessibility: boolean;
  microphone: boolean;
}

export interface StorageIssue {
  store: string;
  reason: string;
  locked: boolean;
}

export interface ModelStatus {
  kind: ModelKind;
  filename: string;
  exists: boolean;
  downloading: boolean;
  bytes_downloaded: number;
  total_bytes: number;
  error: string | null;
  corrupted: boolean;
}

export interface TaskItem {
  id: number;
  text: string;
  done: boolean;
  created_ts: number;
  due_ts: number | null;
  acknowledged: boolean;
  recurrence: Recurrence | null;
}

export interface Note {
  id: number;
  title: string;
  text: string;
  tag: string | null;
  created_ts: number;
  updated_ts: number;
}

export interface Contact {
  name: string;
  email: string | null;
  phone: string | null;
}

export interface DictionaryEntry {
  correct: string;
  mishears: string[];
  auto: boolean;
}

export interface Snippet {
  trigger: string;
  expansion: string;
}

export interface HistoryRecord {
  ts_unix: number;
  text: string;
  app: string | null;
  words: number;
  tag: string | null;
  transform: { kind: TransformKind; text: string } | null;
  clip: boolean;
  cloud_instruction: string | null;
}

export interface HistoryPageItem {
  id: number | null;
  text: string;
  due_ts: number | null;
  ts_unix: number | null;
}

export interface HistoryPage {
  kind: string;
  tag: string | null;
  query: string | null;
  items: HistoryPageItem[];
  more: number;
}

export interface StatsSummary {
  total_words: number;
  total_sessions: number;
  total_speaking_secs: number;
  avg_wpm: number;
  words_today: number;
  wpm_today: number;
  day_streak: number;
  time_saved_secs: number;
  time_saved_today_secs: number;
  avg_time_saved_secs: number;
  last7_words: number[];
  last7_time_saved: number[];
  heatmap_words: number[];
  heatmap_time_saved: number[];
  lifetime_emails_drafted: number;
  lifetime_emails_sent: number;
  lifetime_whatsapp_drafted: number;
  lifetime_whatsapp_sent: number;
  lifetime_snippets_expanded: number;
  lifetime_tasks_completed: number;
  lifetime_cloud_actions: number;
  lifetime_notes_created: number;
  lifetime_recordings_made: number;
  lifetime_reference_docs_opened: number;
  lifetime_documents_generated: number;
}

export interface MonthlySummary {
  year: number;
  month: number;
  total_words: number;
  total_sessions: number;
  total_speaking_secs: number;
  avg_wpm: number;
  time_saved_secs: number;
  avg_time_saved_secs: number;
  tasks_completed: number;
  emails: number;
  whatsapp: number;
  snippets_expanded: number;
  cloud_actions: number;
  notes_created: number;
  recordings_made: number;
  reference_docs_opened: number;
  documents_generated: number;
}

export interface RecordingItem {
  id: number;
  created_ts: number;
  duration_secs: number;
  file_name: string;
  expires_ts: number | null;
  transcript: string | null;
}

export interface RecordingPreview {
  active: boolean;
  started_ts: number | null;
}

export type StorageFormat = "Legacy" | "EncryptedV1";

export interface DocumentEntry {
  id: number;
  name: string;
  file_name: string;
  kind: "pdf" | "image";
  added_ts: number;
  storage_format: StorageFormat;
}

export interface TemplateEntry {
  id: number;
  name: string;
  file_name: string;
  original_file_name: string;
  kind: "docx" | "text";
  variables: string[];
  added_ts: number;
  last_values: Record<string, string>;
  last_bulk_rows: Record<string, string>[];
  storage_format: StorageFormat;
}

export type TemplateFailure =
  | "UnsupportedFileType"
  | "SourceUnreadable"
  | "NotOrdinaryFile"
  | "TemplateUnparseable"
  | "StoredTemplateUnavailable"
  | "TemplateRewriteFailed"
  | "StorageFull"
  | "ReadOnlyFilesystem"
  | "PermissionDenied"
  | "Unknown";

export type CommandOutcome<T = unknown> =
  | { outcome: "Success"; value: T }
  | { outcome: "Cancelled" }
  | { outcome: "Failed"; value: TemplateFailure };

export interface RowResult {
  rowIndex: number;
  fileName: string;
  ok: boolean;
  reason: "fillFailed" | "writeFailed" | string | null;
}

// The rows of an imported CSV file, at most 500; truncated when the file had more.
export interface CsvImport {
  rows: Record<string, string>[];
  truncated: boolean;
}

// A CSV file the core would not read: larger than any picked file is taken, or no ordinary
// file (a pipe, a device or a folder).
export interface CsvImportFailure {
  failure: "TooLarge" | "NotOrdinaryFile";
}

export interface BulkResult {
  results: RowResult[];
  succeeded: number;
  destDir: string;
}

export interface QuickEntryAttachment {
  kind: string;
  label: string;
}

export interface CloudKeyStatus {
  has_key: boolean;
  hint: string | null;
}

export type CloudActionResult =
  | {
      status: "ok";
      text: string;
      truncated: boolean;
      model: string;
      input_tokens: number;
      output_tokens: number;
    }
  | {
      status: "failed";
      code: string;
      limit_kb?: number;
      retry_id: number | null;
      needs_settings: boolean;
      [key: string]: unknown;
    };

export interface CloudHistoryItem {
  id: number;
  ts_unix: number;
  provider: CloudProviderKind;
  instruction: string;
  text: string;
  model: string;
  input_tokens: number;
  output_tokens: number;
  truncated: boolean;
  app: string | null;
  tag: string | null;
}
