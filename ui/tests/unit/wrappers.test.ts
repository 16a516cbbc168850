// Every command wrapper against a bridge that rejects: the command it calls, the arguments it
// sends under the core's keys, and the fallback it resolves with (or the rejection it passes
// on). The command names and argument keys are checked against the core's own command table,
// through the table the build generates from the same list.
import { afterEach, describe, expect, it, vi } from "vitest";
import { commands } from "@generated/commands";
import * as w from "../../src/shared/commands/wrappers";
import { DEFAULT_SETTINGS, defaultStats, emptyMonthlyStats } from "../../src/shared/commands/defaults";
import type { Settings } from "../../src/shared/commands/types";
import { BRIDGE, installBridge, removeBridge, type Answer } from "./fakeBridge";

const settings: Settings = { ...DEFAULT_SETTINGS, accent_color: "teal" };
const PASSED_ON = Symbol("passed on");
const tz = new Date().getTimezoneOffset();
const failedCloud = { status: "failed", code: "provider_error", retry_id: null, needs_settings: false };
const failedOutcome = { outcome: "Failed", value: "Unknown" };

type Row = [name: string, call: () => Promise<unknown>, args: Record<string, unknown>, fallback: unknown];

const rows: Row[] = [
  ["get_settings", () => w.getSettings(), {}, { ...DEFAULT_SETTINGS }],
  ["set_settings", () => w.saveSettings(settings), { settings }, undefined],
  ["get_language", () => w.getLanguage(), {}, "english"],
  ["platform", () => w.getPlatform(), {}, "macos"],
  ["is_bluetooth_mic", () => w.isBluetoothMic(), {}, false],
  ["get_status", () => w.getStatus(), {}, { accessibility: false, microphone: false }],
  ["request_microphone", () => w.requestMicrophone(), {}, undefined],
  ["request_accessibility", () => w.requestAccessibility(), {}, undefined],
  // The core's text of why the sound settings did not open is the caller's to show.
  ["open_sound_settings", () => w.openSoundSettings(), {}, "nope"],
  ["open_cloud_provider_key_page", () => w.openCloudProviderKeyPage("open_ai"), { provider: "open_ai" }, undefined],
  ["open_cloud_provider_account_page", () => w.openCloudProviderAccountPage("gemini"), { provider: "gemini" }, undefined],
  ["open_cloud_provider_docs", () => w.openCloudProviderDocs("anthropic"), { provider: "anthropic" }, undefined],
  ["open_gemini_rate_limits", () => w.openGeminiRateLimits(), {}, undefined],
  ["open_openai_usage", () => w.openOpenaiUsage(), {}, undefined],
  ["open_anthropic_usage", () => w.openAnthropicUsage(), {}, undefined],
  ["restart_app", () => w.restartApp(), { languageOverride: null }, PASSED_ON],
  ["get_autostart_enabled", () => w.getAutostartEnabled(), {}, false],
  ["set_autostart_enabled", () => w.setAutostartEnabled(true), { enabled: true }, undefined],
  ["resize_overlay", () => w.resizeOverlay(320, 96), { width: 320, height: 96 }, undefined],
  ["release_overlay_keyboard", () => w.releaseOverlayKeyboard(), {}, undefined],
  ["open_hub", () => w.openHub(), {}, undefined],
  ["open_hub_at_history", () => w.openHubAtHistory("work"), { tag: "work", query: null }, undefined],
  ["open_hub_at_page", () => w.openHubAtPage("cloud"), { page: "cloud" }, undefined],
  ["hub_escape", () => w.hubEscape(), {}, undefined],
  ["copy_to_clipboard", () => w.copyToClipboard("hi"), { text: "hi" }, undefined],
  ["set_tz_offset", () => w.setTzOffset(300), { tzOffsetMinutes: 300 }, undefined],
  ["get_storage_issues", () => w.getStorageIssues(), {}, PASSED_ON],
  ["reset_storage_issue", () => w.resetStorageIssue("todos"), { store: "todos" }, PASSED_ON],
  ["retry_storage_issue", () => w.retryStorageIssue("todos"), { store: "todos" }, PASSED_ON],
  ["reset_all_local_data", () => w.resetAllLocalData(), {}, PASSED_ON],
  ["get_download_status", () => w.getDownloadStatus(), {}, []],
  ["start_onboarding_downloads", () => w.startOnboardingDownloads(), {}, undefined],
  ["download_model", () => w.downloadModel("asr_small"), { kind: "asr_small" }, undefined],
  ["force_redownload_model", () => w.forceRedownloadModel("cleanup_half"), { kind: "cleanup_half" }, undefined],
  ["confirm_pending_reminder", () => w.confirmPendingReminder("call", 1700000000), { text: "call", dueTs: 1700000000 }, undefined],
  ["discard_pending_reminder", () => w.discardPendingReminder(), {}, undefined],
  ["confirm_pending_email", () => w.confirmPendingEmail("a@b.c, d@e.f", "S", "B"), { toEmail: "a@b.c, d@e.f", subject: "S", body: "B" }, false],
  ["discard_pending_email", () => w.discardPendingEmail(), {}, undefined],
  ["confirm_pending_whatsapp", () => w.confirmPendingWhatsapp("+1 555", "hi"), { toPhone: "+1 555", body: "hi" }, "nope"],
  ["discard_pending_whatsapp", () => w.discardPendingWhatsapp(), {}, undefined],
  ["confirm_pending_dictionary_entry", () => w.confirmPendingDictionaryEntry("tab low", "Tavlo"), { mishear: "tab low", correct: "Tavlo" }, false],
  ["discard_pending_dictionary_entry", () => w.discardPendingDictionaryEntry(), {}, undefined],
  ["confirm_pending_snippet", () => w.confirmPendingSnippet("my email", "a@b.c"), { trigger: "my email", expansion: "a@b.c" }, false],
  ["discard_pending_snippet", () => w.discardPendingSnippet(), {}, undefined],
  ["resolve_cloud_ask", () => w.resolveCloudAsk("sum", "pdf"), { instruction: "sum", choice: "pdf" }, undefined],
  ["retry_cloud_instruction", () => w.retryCloudInstruction(4), { id: 4 }, undefined],
  ["open_cloud_quick_entry", () => w.openCloudQuickEntry(), {}, undefined],
  ["close_cloud_quick_entry", () => w.closeCloudQuickEntry(), {}, undefined],
  ["send_cloud_quick_entry", () => w.sendCloudQuickEntry("why"), { instruction: "why", memory: null }, undefined],
  ["capture_cloud_quick_entry_screenshot", () => w.captureCloudQuickEntryScreenshot(), {}, { kind: "failed", code: "nope" }],
  ["pick_cloud_quick_entry_file", () => w.pickCloudQuickEntryFile(), {}, { kind: "failed", code: "nope" }],
  ["clear_cloud_quick_entry_attachment", () => w.clearCloudQuickEntryAttachment(), {}, undefined],
  ["get_tasks", () => w.getTasks(), {}, []],
  ["add_task", () => w.addTask("milk"), { text: "milk" }, null],
  ["set_task_done", () => w.setTaskDone(1, true), { id: 1, done: true }, undefined],
  ["edit_task", () => w.editTask(1, "x"), { id: 1, text: "x" }, undefined],
  ["remove_task", () => w.removeTask(1), { id: 1 }, undefined],
  ["reorder_task", () => w.reorderTask(1, 0), { id: 1, newIndex: 0 }, undefined],
  ["set_task_due", () => w.setTaskDue(1, null), { id: 1, dueTs: null }, undefined],
  ["set_task_recurrence", () => w.setTaskRecurrence(1, "weekly"), { id: 1, recurrence: "weekly" }, undefined],
  ["acknowledge_reminder", () => w.acknowledgeReminder(2), { id: 2 }, undefined],
  ["get_notes", () => w.getNotes(), {}, []],
  ["add_note", () => w.addNote(), { text: "" }, null],
  ["update_note", () => w.updateNote(3, "t"), { id: 3, text: "t" }, false],
  ["set_note_title", () => w.setNoteTitle(3, "T"), { id: 3, title: "T" }, false],
  ["set_note_tag", () => w.setNoteTag(3, null), { id: 3, tag: null }, false],
  ["remove_note", () => w.removeNote(3), { id: 3 }, undefined],
  ["note_card_closed", () => w.noteCardClosed(), {}, undefined],
  ["get_contacts", () => w.getContacts(), {}, []],
  ["add_contact", () => w.addContact("Ann", "a@b.c", null), { name: "Ann", email: "a@b.c", phone: null }, undefined],
  ["remove_contact", () => w.removeContact("Ann"), { name: "Ann" }, undefined],
  ["update_contact", () => w.updateContact("Ann", "Anna", null, "+1"), { oldName: "Ann", newName: "Anna", email: null, phone: "+1" }, undefined],
  ["get_dictionary", () => w.getDictionary(), {}, []],
  ["add_dictionary_entry", () => w.addDictionaryEntry("Tavlo", ["tab low"]), { correct: "Tavlo", mishears: ["tab low"] }, undefined],
  ["remove_dictionary_entry", () => w.removeDictionaryEntry("Tavlo"), { correct: "Tavlo" }, undefined],
  ["update_dictionary_entry", () => w.updateDictionaryEntry("Tavlo", "Tavlo!", []), { oldCorrect: "Tavlo", newCorrect: "Tavlo!", mishears: [] }, undefined],
  ["get_snippets", () => w.getSnippets(), {}, []],
  ["add_snippet", () => w.addSnippet("sig", "Best"), { trigger: "sig", expansion: "Best" }, undefined],
  ["remove_snippet", () => w.removeSnippet("sig"), { trigger: "sig" }, undefined],
  ["update_snippet", () => w.updateSnippet("sig", "sign", "B"), { oldTrigger: "sig", newTrigger: "sign", expansion: "B" }, undefined],
  ["get_history", () => w.getHistory(), { limit: 200 }, []],
  ["load_more_history", () => w.loadMoreHistory("work", null, 20), { tag: "work", query: null, offset: 20 }, { kind: "history", tag: "work", query: null, items: [], more: 0 }],
  ["get_tags", () => w.getTags(), {}, []],
  ["set_history_tag", () => w.setHistoryTag(9, "t", "work"), { tsUnix: 9, text: "t", tag: "work" }, undefined],
  ["set_history_text", () => w.setHistoryText(9, "t", "u"), { tsUnix: 9, text: "t", newText: "u" }, undefined],
  ["delete_history_entry", () => w.deleteHistoryEntry(9, "t"), { tsUnix: 9, text: "t" }, undefined],
  ["clear_history", () => w.clearHistory(), {}, undefined],
  ["get_stats", () => w.getStats(), { tzOffsetMinutes: tz }, defaultStats()],
  ["get_monthly_stats", () => w.getMonthlyStats(2026, 3), { year: 2026, month: 3, tzOffsetMinutes: tz }, emptyMonthlyStats(2026, 3)],
  ["get_recordings", () => w.getRecordings(), {}, []],
  ["get_recording_status", () => w.getRecordingStatus(), {}, { active: false, started_ts: null }],
  ["remove_recording", () => w.removeRecording(5), { id: 5 }, false],
  ["export_recording", () => w.exportRecording(5), { id: 5 }, false],
  ["start_recording", () => w.startRecording(), {}, false],
  ["stop_recording", () => w.stopRecording(), {}, null],
  ["get_documents", () => w.getDocuments(), {}, []],
  ["add_document", () => w.addDocument(), {}, failedOutcome],
  ["rename_document", () => w.renameDocument(6, "P"), { id: 6, name: "P" }, false],
  ["remove_document", () => w.removeDocument(6), { id: 6 }, false],
  ["get_document_bytes", () => w.getDocumentBytes(6), { id: 6 }, null],
  ["preview_document", () => w.previewDocument(6), { id: 6 }, undefined],
  ["focus_document_preview", () => w.focusDocumentPreview(), {}, undefined],
  ["unfocus_document_preview", () => w.unfocusDocumentPreview(), {}, undefined],
  ["get_templates", () => w.getTemplates(), {}, []],
  ["add_template", () => w.addTemplate(), {}, failedOutcome],
  ["add_template_from_text", () => w.addTemplateFromText("N", "{{a}}"), { name: "N", content: "{{a}}" }, failedOutcome],
  ["rename_template", () => w.renameTemplate(7, "N"), { id: 7, name: "N" }, false],
  ["remove_template", () => w.removeTemplate(7), { id: 7 }, false],
  ["generate_from_template", () => w.generateFromTemplate(7, { a: "1" }), { id: 7, values: { a: "1" } }, failedOutcome],
  ["fill_template_text", () => w.fillTemplateText(7, { a: "1" }), { id: 7, values: { a: "1" } }, failedOutcome],
  ["import_bulk_csv", () => w.importBulkCsv(7), { id: 7 }, null],
  ["pick_bulk_output_folder", () => w.pickBulkOutputFolder(), {}, null],
  ["bulk_generate_from_template", () => w.bulkGenerateFromTemplate(7, [{ a: "1" }], "{a}", "/tmp/out"), { id: 7, rows: [{ a: "1" }], filenamePattern: "{a}", destDir: "/tmp/out" }, null],
  ["open_bulk_output_folder", () => w.openBulkOutputFolder("/tmp/out"), { destDir: "/tmp/out" }, false],
  ["cloud_key_status", () => w.cloudKeyStatus("gemini"), { provider: "gemini" }, { has_key: false, hint: null }],
  ["set_cloud_key", () => w.setCloudKey("gemini", "k"), { provider: "gemini", key: "k" }, null],
  ["delete_cloud_key", () => w.deleteCloudKey("gemini"), { provider: "gemini" }, null],
  ["cloud_default_model", () => w.cloudDefaultModel("gemini"), { provider: "gemini" }, ""],
  ["run_cloud_action", () => w.runCloudAction("p"), { prompt: "p", system: null, attachmentPath: null }, failedCloud],
  ["retry_cloud_action", () => w.retryCloudAction(8), { id: 8 }, failedCloud],
  ["dismiss_cloud_action", () => w.dismissCloudAction(8), { id: 8 }, undefined],
  ["get_cloud_history", () => w.getCloudHistory(), { limit: 50 }, []],
  ["delete_cloud_history_entry", () => w.deleteCloudHistoryEntry(8), { id: 8 }, undefined],
  ["clear_cloud_history", () => w.clearCloudHistory(), {}, undefined],
  ["set_cloud_history_tag", () => w.setCloudHistoryTag(8, "t"), { id: 8, tag: "t" }, undefined],
  ["set_cloud_history_text", () => w.setCloudHistoryText(8, "t"), { id: 8, text: "t" }, undefined],
];

afterEach(removeBridge);

describe("the command wrappers", () => {
  it("cover the 126 commands the front end sends, each once", () => {
    const names = rows.map((r) => r[0]);
    expect(new Set(names).size).toBe(names.length);
    expect(names.length).toBe(126);
  });

  it("send each command with its arguments and turn a rejection into the fallback", async () => {
    const calls = installBridge(() => ({ status: "error", error: "nope" }));
    for (const [name, call, args, fallback] of rows) {
      const before = calls.length;
      if (fallback === PASSED_ON) {
        await expect(call(), name).rejects.toBe("nope");
      } else {
        await expect(call(), name).resolves.toEqual(fallback);
      }
      expect(calls.length, name).toBe(before + 1);
      const sent = calls[calls.length - 1]!;
      expect(sent.command, name).toBe(name);
      expect(sent.args, name).toEqual(args);
      expect(sent.headers["x-tavlo-token"]).toBe(BRIDGE.token);
      expect(sent.headers["x-tavlo-window"]).toBe(BRIDGE.label);
    }
  });

  it("resolve with the fallback outside the shell, without calling anything", async () => {
    const fetchCalls: unknown[] = [];
    vi.stubGlobal("fetch", (...a: unknown[]) => {
      fetchCalls.push(a);
      return Promise.reject(new Error("no network here"));
    });
    for (const [name, call, , fallback] of rows) {
      if (fallback === PASSED_ON) await expect(call(), name).rejects.toBeDefined();
      else if (name === "confirm_pending_whatsapp") await expect(call()).resolves.toBe("Couldn't send");
      else if (name === "open_sound_settings") await expect(call()).resolves.toBeNull();
      else if (name.endsWith("_cloud_quick_entry_screenshot") || name.endsWith("_cloud_quick_entry_file"))
        await expect(call(), name).resolves.toEqual({ kind: "failed", code: "provider_error" });
      else await expect(call(), name).resolves.toEqual(fallback);
    }
    expect(fetchCalls).toEqual([]);
  });

  it("hand back replies, with nothing for commands whose reply is not used", async () => {
    installBridge((c) => ({ status: "ok", value: c.command === "get_language" ? "spanish" : { reply: c.command } }));
    await expect(w.getLanguage()).resolves.toBe("spanish");
    await expect(w.getTasks()).resolves.toEqual({ reply: "get_tasks" });
    await expect(w.saveSettings(settings)).resolves.toBeUndefined();
    await expect(w.saveSettingsChecked(settings)).resolves.toBe(true);
    await expect(w.confirmPendingWhatsapp("+1", "hi")).resolves.toBeNull();
    await expect(w.confirmPendingSnippet("a", "b")).resolves.toBeUndefined();
    await expect(w.getStorageIssues()).resolves.toEqual({ reply: "get_storage_issues" });
    await expect(w.openSoundSettings()).resolves.toBeNull();
  });

  it("report a note change as saved only when the core answers true", async () => {
    for (const [value, saved] of [[true, true], [false, false], [null, false], ["true", false]] as const) {
      installBridge(() => ({ status: "ok", value }));
      await expect(w.updateNote(1, "x"), String(value)).resolves.toBe(saved);
      await expect(w.setNoteTitle(1, "x"), String(value)).resolves.toBe(saved);
      await expect(w.setNoteTag(1, "x"), String(value)).resolves.toBe(saved);
    }
  });

  it("tell a refused settings save apart only where asked to", async () => {
    installBridge(() => ({ status: "error", error: "the settings store is locked" }));
    await expect(w.saveSettingsChecked(settings)).resolves.toBe(false);
    await expect(w.saveSettings(settings)).resolves.toBeUndefined();
  });

  it("tell a failed settings read apart from the defaults only where asked to", async () => {
    installBridge(() => ({ status: "error", error: "busy" }));
    await expect(w.getSettingsChecked()).resolves.toBeNull();
    await expect(w.getSettings()).resolves.toEqual({ ...DEFAULT_SETTINGS });
    removeBridge();
    installBridge(() => ({ status: "ok", value: settings }));
    await expect(w.getSettingsChecked()).resolves.toEqual(settings);
    removeBridge();
    installBridge(() => ({ status: "ok", value: null }));
    await expect(w.getSettingsChecked()).resolves.toBeNull();
  });

  it("give the WhatsApp card the core's text, or Couldn't send when the rejection is not a text", async () => {
    const errors: Answer[] = [
      { status: "error", error: "Enter a phone number first" },
      { status: "error", error: { code: "weird" } },
    ];
    let next = 0;
    installBridge(() => errors[next++]!);
    await expect(w.confirmPendingWhatsapp("", "hi")).resolves.toBe("Enter a phone number first");
    await expect(w.confirmPendingWhatsapp("", "hi")).resolves.toBe("Couldn't send");
  });

  it("pass on exactly the core's rejection for the five that show their own failure", async () => {
    installBridge(() => ({ status: "error", error: "store is locked" }));
    await expect(w.getStorageIssues()).rejects.toBe("store is locked");
    await expect(w.resetStorageIssue("notes")).rejects.toBe("store is locked");
    await expect(w.retryStorageIssue("notes")).rejects.toBe("store is locked");
    await expect(w.resetAllLocalData()).rejects.toBe("store is locked");
    await expect(w.restartApp("spanish")).rejects.toBe("store is locked");
  });
});

describe("the core's command table", () => {
  // Generated from the list the core's own table is made from (app/bridge/registry/commands.def).
  const core = new Map<string, readonly { key: string; optional: boolean }[]>(Object.entries(commands));

  it("has every command the front end sends, with the same argument keys", () => {
    expect(core.size).toBeGreaterThanOrEqual(126);
    for (const [name, , args] of rows) {
      const keys = core.get(name);
      expect(keys, name).toBeDefined();
      expect(Object.keys(args).sort(), name).toEqual(keys!.map((k) => k.key).sort());
    }
  });

  it("gets a value or null for every key, and null only where the key is optional", () => {
    for (const [name, , args] of rows) {
      for (const { key, optional } of core.get(name) ?? []) {
        expect(args[key], `${name} ${key}`).not.toBeUndefined();
        if (!optional) expect(args[key], `${name} ${key}`).not.toBeNull();
      }
    }
  });

  it("has only the two commands the front end never calls besides", () => {
    const sent = new Set(rows.map((r) => r[0]));
    expect([...core.keys()].filter((n) => !sent.has(n)).sort()).toEqual(["get_transform_history", "open_microphone_settings"]);
  });
});
