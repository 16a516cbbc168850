// What the wrappers answer when a command fails: the core's defaults, zero statistics and
// the page sizes the pages ask for.
import type { MonthlySummary, Settings, StatsSummary } from "./types";

export const HISTORY_LIMIT = 200;
export const CLOUD_HISTORY_LIMIT = 50;
export const HEATMAP_DAYS = 70;

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  cleanup_mode: "local",
  cleanup_level: "light",
  asr_model: "small",
  display_name: "",
  email_greeting: "",
  email_sign_off: "",
  email_signature: "",
  accent_color: "magenta",
  background_mode: "dark",
  overlay_corner: "bottom_right",
  language: "spanish",
  hotkey: "fn",
  history_retention: "thirty_days",
  cloud_history_retention: "thirty_days",
  recording_retention: "three_hours",
  recording_transcription_enabled: true,
  crash_reporting_enabled: true,
  usage_insights_enabled: true,
  cloud_provider: "gemini",
  cloud_model: "",
  language_chosen: false,
  onboarding_completed: false,
});

const zeros = (n: number): number[] => new Array<number>(n).fill(0);

// A fresh record per call: callers may keep and change what they are given.
export function defaultStats(): StatsSummary {
  return {
    total_words: 0,
    total_sessions: 0,
    total_speaking_secs: 0,
    avg_wpm: 0,
    words_today: 0,
    wpm_today: 0,
    day_streak: 0,
    time_saved_secs: 0,
    time_saved_today_secs: 0,
    avg_time_saved_secs: 0,
    last7_words: zeros(7),
    last7_time_saved: zeros(7),
    heatmap_words: zeros(HEATMAP_DAYS),
    heatmap_time_saved: zeros(HEATMAP_DAYS),
    lifetime_emails_drafted: 0,
    lifetime_emails_sent: 0,
    lifetime_whatsapp_drafted: 0,
    lifetime_whatsapp_sent: 0,
    lifetime_snippets_expanded: 0,
    lifetime_tasks_completed: 0,
    lifetime_cloud_actions: 0,
    lifetime_notes_created: 0,
    lifetime_recordings_made: 0,
    lifetime_reference_docs_opened: 0,
    lifetime_documents_generated: 0,
  };
}

export const DEFAULT_STATS: Readonly<StatsSummary> = Object.freeze(defaultStats());

export function emptyMonthlyStats(year: number, month: number): MonthlySummary {
  return {
    year,
    month,
    total_words: 0,
    total_sessions: 0,
    total_speaking_secs: 0,
    avg_wpm: 0,
    time_saved_secs: 0,
    avg_time_saved_secs: 0,
    tasks_completed: 0,
    emails: 0,
    whatsapp: 0,
    snippets_expanded: 0,
    cloud_actions: 0,
    notes_created: 0,
    recordings_made: 0,
    reference_docs_opened: 0,
    documents_generated: 0,
  };
}
