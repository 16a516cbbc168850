// One wrapper per command of the core. A wrapper builds the argument object under the keys
// the core reads and turns every failure (the core's error, an argument the bridge refused,
// no bridge at all, a core that is gone) into its fixed fallback value, so pages never see a
// rejection. Five pass the rejection on, because their callers show a failure state of their
// own: restartApp, getStorageIssues, resetStorageIssue, retryStorageIssue, resetAllLocalData;
// the quick entry's pick and capture resolve with the failure told apart from a cancel.
// No wrapper retries, polls or caches: each call is one command call.
import type { CommandName } from "@generated/commands";
import { callCommand, type CommandParams } from "./invoke";
import { isObject } from "./records";
import { CLOUD_HISTORY_LIMIT, DEFAULT_SETTINGS, HISTORY_LIMIT, defaultStats, emptyMonthlyStats } from "./defaults";
import type {
  BulkResult,
  CloudActionResult,
  CloudAskChoice,
  CloudHistoryItem,
  CloudKeyStatus,
  CloudProviderKind,
  CommandOutcome,
  Contact,
  CsvImport,
  CsvImportFailure,
  DictionaryEntry,
  DocumentEntry,
  HistoryPage,
  HistoryRecord,
  Language,
  ModelKind,
  ModelStatus,
  MonthlySummary,
  Note,
  PermissionStatus,
  QuickEntryAttachment,
  RecordingItem,
  RecordingPreview,
  Recurrence,
  Settings,
  Snippet,
  StatsSummary,
  StorageIssue,
  TaskItem,
  TemplateEntry,
} from "./types";

// Every wrapper calls through callCommand, so the type check holds its command name and
// argument keys to the core's command table.
function orFallback<N extends CommandName, T>(name: N, fallback: () => T, ...args: CommandParams<N>): Promise<T> {
  return callCommand<N, T>(name, ...args).then(
    (reply) => reply,
    () => fallback(),
  );
}

// For commands whose reply the front end does not use.
function fire<N extends CommandName>(name: N, ...args: CommandParams<N>): Promise<void> {
  return callCommand(name, ...args).then(
    () => undefined,
    () => undefined,
  );
}

// For commands whose reply is not used but whose failure is told apart from success.
function orFalse<N extends CommandName>(name: N, ...args: CommandParams<N>): Promise<void | false> {
  return callCommand(name, ...args).then(
    () => undefined,
    () => false as const,
  );
}

// For commands that answer whether the record was there: only the core's true reads as done; a
// failure, false or any other reply reads as not done, so a caller never shows a lost change
// as saved.
function yesNo<N extends CommandName>(name: N, ...args: CommandParams<N>): Promise<boolean> {
  return callCommand(name, ...args).then(
    (reply) => reply === true,
    () => false,
  );
}

const failedOutcome = (): CommandOutcome => ({ outcome: "Failed", value: "Unknown" });
const failedCloudAction = (): CloudActionResult => ({
  status: "failed",
  code: "provider_error",
  retry_id: null,
  needs_settings: false,
});
// Minutes behind UTC at the moment of the call, as the browser reports them.
const tzOffsetMinutes = (): number => new Date().getTimezoneOffset();

// Settings, language and platform

export const getSettings = (): Promise<Settings> => orFallback("get_settings", () => ({ ...DEFAULT_SETTINGS }));
// The settings, or null when they could not be read: whoever saves the whole record builds it
// on this, never on the defaults, so a failed read cannot overwrite the user's file.
export const getSettingsChecked = (): Promise<Settings | null> =>
  callCommand<"get_settings", Settings>("get_settings").then(
    (reply) => (isObject(reply) ? reply : null),
    () => null,
  );
export const saveSettings = (settings: Settings): Promise<void> => fire("set_settings", { settings });
export const saveSettingsChecked = (settings: Settings): Promise<boolean> =>
  callCommand("set_settings", { settings }).then(
    () => true,
    () => false,
  );
export const getLanguage = (): Promise<Language> => orFallback("get_language", (): Language => "english");
export const getPlatform = (): Promise<string> => orFallback("platform", () => "macos");
export const isBluetoothMic = (): Promise<boolean> => orFallback("is_bluetooth_mic", () => false);

// The shell: permissions, links, windows, restart, storage recovery

export const getStatus = (): Promise<PermissionStatus> =>
  orFallback("get_status", () => ({ accessibility: false, microphone: false }));
export const requestMicrophone = (): Promise<void> => fire("request_microphone");
export const requestAccessibility = (): Promise<void> => fire("request_accessibility");
// Null once the sound settings opened; else the core's text of what the user can do (nothing
// to show when the failure came without a text).
export const openSoundSettings = (): Promise<string | null> =>
  callCommand("open_sound_settings").then(
    () => null,
    (e: unknown) => (typeof e === "string" && e.trim() !== "" ? e : null),
  );
export const openCloudProviderKeyPage = (provider: CloudProviderKind): Promise<void> =>
  fire("open_cloud_provider_key_page", { provider });
export const openCloudProviderAccountPage = (provider: CloudProviderKind): Promise<void> =>
  fire("open_cloud_provider_account_page", { provider });
export const openCloudProviderDocs = (provider: CloudProviderKind): Promise<void> =>
  fire("open_cloud_provider_docs", { provider });
export const openGeminiRateLimits = (): Promise<void> => fire("open_gemini_rate_limits");
export const openOpenaiUsage = (): Promise<void> => fire("open_openai_usage");
export const openAnthropicUsage = (): Promise<void> => fire("open_anthropic_usage");
export const restartApp = async (languageOverride: Language | null = null): Promise<void> => {
  await callCommand("restart_app", { languageOverride });
};
export const getAutostartEnabled = (): Promise<boolean> => orFallback("get_autostart_enabled", () => false);
export const setAutostartEnabled = (enabled: boolean): Promise<void> => fire("set_autostart_enabled", { enabled });
export const resizeOverlay = (width: number, height: number): Promise<void> =>
  fire("resize_overlay", { width, height });
export const releaseOverlayKeyboard = (): Promise<void> => fire("release_overlay_keyboard");
export const openHub = (): Promise<void> => fire("open_hub");
export const openHubAtHistory = (tag: string | null = null, query: string | null = null): Promise<void> =>
  fire("open_hub_at_history", { tag, query });
export const openHubAtPage = (page: string): Promise<void> => fire("open_hub_at_page", { page });
export const hubEscape = (): Promise<void> => fire("hub_escape");
export const copyToClipboard = (text: string): Promise<void> => fire("copy_to_clipboard", { text });
export const setTzOffset = (minutes: number = tzOffsetMinutes()): Promise<void> =>
  fire("set_tz_offset", { tzOffsetMinutes: minutes });
export const getStorageIssues = (): Promise<StorageIssue[]> => callCommand("get_storage_issues");
export const resetStorageIssue = async (store: string): Promise<void> => {
  await callCommand("reset_storage_issue", { store });
};
export const retryStorageIssue = async (store: string): Promise<void> => {
  await callCommand("retry_storage_issue", { store });
};
export const resetAllLocalData = async (): Promise<void> => {
  await callCommand("reset_all_local_data");
};

// Models

export const getDownloadStatus = (): Promise<ModelStatus[]> => orFallback("get_download_status", () => []);
export const startOnboardingDownloads = (): Promise<void> => fire("start_onboarding_downloads");
export const downloadModel = (kind: ModelKind): Promise<void> => fire("download_model", { kind });
export const forceRedownloadModel = (kind: ModelKind): Promise<void> => fire("force_redownload_model", { kind });

// The overlay's confirmation cards and cloud quick entry

export const confirmPendingReminder = (text: string, dueTs: number): Promise<void> =>
  fire("confirm_pending_reminder", { text, dueTs });
export const discardPendingReminder = (): Promise<void> => fire("discard_pending_reminder");
export const confirmPendingEmail = (toEmail: string, subject: string, body: string): Promise<boolean> =>
  orFallback("confirm_pending_email", () => false, { toEmail, subject, body });
export const discardPendingEmail = (): Promise<void> => fire("discard_pending_email");
// Null on success; otherwise the text the WhatsApp card shows as it is: the core's own (in the
// user's language), or `fallback` when the rejection carries no text.
export const confirmPendingWhatsapp = (toPhone: string, body: string, fallback = "Couldn't send"): Promise<string | null> =>
  callCommand("confirm_pending_whatsapp", { toPhone, body }).then(
    () => null,
    (e: unknown) => (typeof e === "string" ? e : fallback),
  );
export const discardPendingWhatsapp = (): Promise<void> => fire("discard_pending_whatsapp");
export const confirmPendingDictionaryEntry = (mishear: string, correct: string): Promise<void | false> =>
  orFalse("confirm_pending_dictionary_entry", { mishear, correct });
export const discardPendingDictionaryEntry = (): Promise<void> => fire("discard_pending_dictionary_entry");
export const confirmPendingSnippet = (trigger: string, expansion: string): Promise<void | false> =>
  orFalse("confirm_pending_snippet", { trigger, expansion });
export const discardPendingSnippet = (): Promise<void> => fire("discard_pending_snippet");
export const resolveCloudAsk = (instruction: string, choice: CloudAskChoice): Promise<void> =>
  fire("resolve_cloud_ask", { instruction, choice });
export const retryCloudInstruction = (id: number): Promise<void> => fire("retry_cloud_instruction", { id });
export const openCloudQuickEntry = (): Promise<void> => fire("open_cloud_quick_entry");
export const closeCloudQuickEntry = (): Promise<void> => fire("close_cloud_quick_entry");
export const sendCloudQuickEntry = (instruction: string, memory: string | null = null): Promise<void> =>
  fire("send_cloud_quick_entry", { instruction, memory });
// A pick or capture of the quick entry: the attachment now in the core's slot; a cancel, which
// left the slot as it was; or a failure, which left it so too, with the core's CloudError code
// name ("provider_error" for a failure that is no such name: the bridge's own, or none at
// all), so the box can say why.
export type AttachmentReply =
  | { kind: "attached"; attachment: QuickEntryAttachment }
  | { kind: "cancelled" }
  | { kind: "failed"; code: string };
function attachmentReply(name: "capture_cloud_quick_entry_screenshot" | "pick_cloud_quick_entry_file"): Promise<AttachmentReply> {
  return callCommand<typeof name, QuickEntryAttachment | null>(name).then(
    (reply): AttachmentReply => (isObject(reply) ? { kind: "attached", attachment: reply } : { kind: "cancelled" }),
    (e: unknown): AttachmentReply => ({
      kind: "failed",
      code: typeof e === "string" && /^[a-z_]+$/.test(e) ? e : "provider_error",
    }),
  );
}
export const captureCloudQuickEntryScreenshot = (): Promise<AttachmentReply> =>
  attachmentReply("capture_cloud_quick_entry_screenshot");
export const pickCloudQuickEntryFile = (): Promise<AttachmentReply> => attachmentReply("pick_cloud_quick_entry_file");
export const clearCloudQuickEntryAttachment = (): Promise<void> => fire("clear_cloud_quick_entry_attachment");

// Tasks and reminders

export const getTasks = (): Promise<TaskItem[]> => orFallback("get_tasks", () => []);
export const addTask = (text: string): Promise<TaskItem | null> => orFallback("add_task", () => null, { text });
export const setTaskDone = (id: number, done: boolean): Promise<void> => fire("set_task_done", { id, done });
export const editTask = (id: number, text: string): Promise<void> => fire("edit_task", { id, text });
export const removeTask = (id: number): Promise<void> => fire("remove_task", { id });
export const reorderTask = (id: number, newIndex: number): Promise<void> => fire("reorder_task", { id, newIndex });
export const setTaskDue = (id: number, dueTs: number | null): Promise<void> => fire("set_task_due", { id, dueTs });
export const setTaskRecurrence = (id: number, recurrence: Recurrence | null): Promise<void> =>
  fire("set_task_recurrence", { id, recurrence });
export const acknowledgeReminder = (id: number): Promise<void> => fire("acknowledge_reminder", { id });

// Notes

export const getNotes = (): Promise<Note[]> => orFallback("get_notes", () => []);
export const addNote = (text: string = ""): Promise<Note | null> => orFallback("add_note", () => null, { text });
export const updateNote = (id: number, text: string): Promise<boolean> => yesNo("update_note", { id, text });
export const setNoteTitle = (id: number, title: string): Promise<boolean> => yesNo("set_note_title", { id, title });
export const setNoteTag = (id: number, tag: string | null): Promise<boolean> => yesNo("set_note_tag", { id, tag });
export const removeNote = (id: number): Promise<void> => fire("remove_note", { id });
export const noteCardClosed = (): Promise<void> => fire("note_card_closed");

// Contacts, dictionary and snippets

export const getContacts = (): Promise<Contact[]> => orFallback("get_contacts", () => []);
export const addContact = (name: string, email: string | null, phone: string | null): Promise<void> =>
  fire("add_contact", { name, email, phone });
export const removeContact = (name: string): Promise<void> => fire("remove_contact", { name });
export const updateContact = (
  oldName: string,
  newName: string,
  email: string | null,
  phone: string | null,
): Promise<void> => fire("update_contact", { oldName, newName, email, phone });
export const getDictionary = (): Promise<DictionaryEntry[]> => orFallback("get_dictionary", () => []);
export const addDictionaryEntry = (correct: string, mishears: string[]): Promise<void> =>
  fire("add_dictionary_entry", { correct, mishears });
export const removeDictionaryEntry = (correct: string): Promise<void> => fire("remove_dictionary_entry", { correct });
export const updateDictionaryEntry = (oldCorrect: string, newCorrect: string, mishears: string[]): Promise<void> =>
  fire("update_dictionary_entry", { oldCorrect, newCorrect, mishears });
export const getSnippets = (): Promise<Snippet[]> => orFallback("get_snippets", () => []);
export const addSnippet = (trigger: string, expansion: string): Promise<void> =>
  fire("add_snippet", { trigger, expansion });
export const removeSnippet = (trigger: string): Promise<void> => fire("remove_snippet", { trigger });
export const updateSnippet = (oldTrigger: string, newTrigger: string, expansion: string): Promise<void> =>
  fire("update_snippet", { oldTrigger, newTrigger, expansion });

// Dictation history and statistics

export const getHistory = (limit: number = HISTORY_LIMIT): Promise<HistoryRecord[]> =>
  orFallback("get_history", () => [], { limit });
export const loadMoreHistory = (tag: string | null, query: string | null, offset: number): Promise<HistoryPage> =>
  orFallback("load_more_history", () => ({ kind: "history", tag, query, items: [], more: 0 }), {
    tag,
    query,
    offset,
  });
export const getTags = (): Promise<string[]> => orFallback("get_tags", () => []);
export const setHistoryTag = (tsUnix: number, text: string, tag: string | null): Promise<void> =>
  fire("set_history_tag", { tsUnix, text, tag });
export const setHistoryText = (tsUnix: number, text: string, newText: string): Promise<void> =>
  fire("set_history_text", { tsUnix, text, newText });
export const deleteHistoryEntry = (tsUnix: number, text: string): Promise<void> =>
  fire("delete_history_entry", { tsUnix, text });
export const clearHistory = (): Promise<void> => fire("clear_history");
export const getStats = (): Promise<StatsSummary> =>
  orFallback("get_stats", defaultStats, { tzOffsetMinutes: tzOffsetMinutes() });
export const getMonthlyStats = (year: number, month: number): Promise<MonthlySummary> =>
  orFallback("get_monthly_stats", () => emptyMonthlyStats(year, month), {
    year,
    month,
    tzOffsetMinutes: tzOffsetMinutes(),
  });

// Recordings

export const getRecordings = (): Promise<RecordingItem[]> => orFallback("get_recordings", () => []);
export const getRecordingStatus = (): Promise<RecordingPreview> =>
  orFallback("get_recording_status", () => ({ active: false, started_ts: null }));
export const removeRecording = (id: number): Promise<boolean> => orFallback("remove_recording", () => false, { id });
export const exportRecording = (id: number): Promise<boolean> => orFallback("export_recording", () => false, { id });
export const startRecording = (): Promise<boolean> => orFallback("start_recording", () => false);
export const stopRecording = (): Promise<RecordingItem | null> => orFallback("stop_recording", () => null);

// Reference documents

export const getDocuments = (): Promise<DocumentEntry[]> => orFallback("get_documents", () => []);
export const addDocument = (): Promise<CommandOutcome<DocumentEntry>> =>
  orFallback("add_document", failedOutcome) as Promise<CommandOutcome<DocumentEntry>>;
export const renameDocument = (id: number, name: string): Promise<boolean> =>
  orFallback("rename_document", () => false, { id, name });
export const removeDocument = (id: number): Promise<boolean> => orFallback("remove_document", () => false, { id });
export const getDocumentBytes = (id: number): Promise<string | null> =>
  orFallback("get_document_bytes", () => null, { id });
export const previewDocument = (id: number): Promise<void> => fire("preview_document", { id });
export const focusDocumentPreview = (): Promise<void> => fire("focus_document_preview");
export const unfocusDocumentPreview = (): Promise<void> => fire("unfocus_document_preview");

// Templates and generation

export const getTemplates = (): Promise<TemplateEntry[]> => orFallback("get_templates", () => []);
export const addTemplate = (): Promise<CommandOutcome<TemplateEntry>> =>
  orFallback("add_template", failedOutcome) as Promise<CommandOutcome<TemplateEntry>>;
export const addTemplateFromText = (name: string, content: string): Promise<CommandOutcome<TemplateEntry>> =>
  orFallback("add_template_from_text", failedOutcome, { name, content }) as Promise<CommandOutcome<TemplateEntry>>;
export const renameTemplate = (id: number, name: string): Promise<boolean> =>
  orFallback("rename_template", () => false, { id, name });
export const removeTemplate = (id: number): Promise<boolean> => orFallback("remove_template", () => false, { id });
export const generateFromTemplate = (id: number, values: Record<string, string>): Promise<CommandOutcome> =>
  orFallback("generate_from_template", failedOutcome, { id, values });
export const fillTemplateText = (id: number, values: Record<string, string>): Promise<CommandOutcome> =>
  orFallback("fill_template_text", failedOutcome, { id, values });
// null for a cancel and for a file that gave nothing; a file too large and one that is no
// ordinary file are told apart.
export const importBulkCsv = (id: number): Promise<CsvImport | CsvImportFailure | null> =>
  orFallback("import_bulk_csv", () => null, { id });
export const pickBulkOutputFolder = (): Promise<string | null> => orFallback("pick_bulk_output_folder", () => null);
export const bulkGenerateFromTemplate = (
  id: number,
  rows: Record<string, string>[],
  filenamePattern: string,
  destDir: string,
): Promise<BulkResult | null> =>
  orFallback("bulk_generate_from_template", () => null, { id, rows, filenamePattern, destDir });
export const openBulkOutputFolder = (destDir: string): Promise<boolean> =>
  orFallback("open_bulk_output_folder", () => false, { destDir });

// The cloud assistant

export const cloudKeyStatus = (provider: CloudProviderKind): Promise<CloudKeyStatus> =>
  orFallback("cloud_key_status", () => ({ has_key: false, hint: null }), { provider });
export const setCloudKey = (provider: CloudProviderKind, key: string): Promise<unknown> =>
  orFallback("set_cloud_key", () => null, { provider, key });
export const deleteCloudKey = (provider: CloudProviderKind): Promise<unknown> =>
  orFallback("delete_cloud_key", () => null, { provider });
export const cloudDefaultModel = (provider: CloudProviderKind): Promise<string> =>
  orFallback("cloud_default_model", () => "", { provider });
export const runCloudAction = (
  prompt: string,
  system: string | null = null,
  attachmentPath: string | null = null,
): Promise<CloudActionResult> => orFallback("run_cloud_action", failedCloudAction, { prompt, system, attachmentPath });
export const retryCloudAction = (id: number): Promise<CloudActionResult> =>
  orFallback("retry_cloud_action", failedCloudAction, { id });
export const dismissCloudAction = (id: number): Promise<void> => fire("dismiss_cloud_action", { id });
export const getCloudHistory = (limit: number = CLOUD_HISTORY_LIMIT): Promise<CloudHistoryItem[]> =>
  orFallback("get_cloud_history", () => [], { limit });
export const deleteCloudHistoryEntry = (id: number): Promise<void> => fire("delete_cloud_history_entry", { id });
export const clearCloudHistory = (): Promise<void> => fire("clear_cloud_history");
export const setCloudHistoryTag = (id: number, tag: string | null): Promise<void> =>
  fire("set_cloud_history_tag", { id, tag });
export const setCloudHistoryText = (id: number, text: string): Promise<void> =>
  fire("set_cloud_history_text", { id, text });
