#include "app/bridge/registry/command_table.h"

#include <array>
#include <unordered_map>

namespace tavlo::app::bridge {

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
    {"get_download_status", Kind::Sync, 3, {}},
    {"start_onboarding_downloads", Kind::Sync, 3, {}},
    {"download_model", Kind::Sync, 3, {{"kind", Arg::ModelKind, false}}},
    {"force_redownload_model", Kind::Sync, 3, {{"kind", Arg::ModelKind, false}}},
    {"get_settings", Kind::Sync, 4, {}},
    {"set_settings", Kind::Sync, 4, {{"settings", Arg::Object, false}}},
    {"get_status", Kind::Sync, 5, {}},
    {"request_microphone", Kind::Sync, 5, {}},
    {"request_accessibility", Kind::Sync, 5, {}},
    {"copy_to_clipboard", Kind::Sync, 5, {{"text", Arg::Text, false}}},
    {"platform", Kind::Sync, 5, {}},
    {"is_bluetooth_mic", Kind::Sync, 5, {}},
    {"open_sound_settings", Kind::Sync, 5, {}},
    {"open_microphone_settings", Kind::Sync, 5, {}},
    {"get_language", Kind::Sync, 5, {}},
    {"restart_app", Kind::Sync, 5, {{"languageOverride", Arg::Language, true}}},
    {"set_autostart_enabled", Kind::Sync, 5, {{"enabled", Arg::Bool, false}}},
    {"open_hub", Kind::Sync, 5, {}},
    {"open_hub_at_history", Kind::Sync, 5, {{"tag", Arg::Text, true}, {"query", Arg::Text, true}}},
    {"open_hub_at_page", Kind::Sync, 5, {{"page", Arg::Text, false}}},
    {"open_cloud_provider_key_page", Kind::Sync, 5, {{"provider", Arg::Provider, false}}},
    {"open_cloud_provider_account_page", Kind::Sync, 5, {{"provider", Arg::Provider, false}}},
    {"open_cloud_provider_docs", Kind::Sync, 5, {{"provider", Arg::Provider, false}}},
    {"open_gemini_rate_limits", Kind::Sync, 5, {}},
    {"open_openai_usage", Kind::Sync, 5, {}},
    {"open_anthropic_usage", Kind::Sync, 5, {}},
    {"get_autostart_enabled", Kind::Sync, 5, {}},
    {"hub_escape", Kind::Sync, 5, {}},
    {"set_tz_offset", Kind::Sync, 5, {{"tzOffsetMinutes", Arg::I32, false}}},
    {"resize_overlay", Kind::Sync, 5, {{"width", Arg::F64, false}, {"height", Arg::F64, false}}},
    {"get_storage_issues", Kind::Sync, 5, {}},
    {"retry_storage_issue", Kind::Sync, 5, {{"store", Arg::Text, false}}},
    {"reset_storage_issue", Kind::Sync, 5, {{"store", Arg::Text, false}}},
    {"reset_all_local_data", Kind::Sync, 5, {}},
    {"confirm_pending_email", Kind::Sync, 6, {{"toEmail", Arg::Text, false}, {"subject", Arg::Text, false}, {"body", Arg::Text, false}}},
    {"discard_pending_email", Kind::Sync, 6, {}},
    {"confirm_pending_whatsapp", Kind::Sync, 6, {{"toPhone", Arg::Text, false}, {"body", Arg::Text, false}}},
    {"discard_pending_whatsapp", Kind::Sync, 6, {}},
    {"confirm_pending_dictionary_entry", Kind::Sync, 6, {{"mishear", Arg::Text, false}, {"correct", Arg::Text, false}}},
    {"discard_pending_dictionary_entry", Kind::Sync, 6, {}},
    {"confirm_pending_snippet", Kind::Sync, 6, {{"trigger", Arg::Text, false}, {"expansion", Arg::Text, false}}},
    {"discard_pending_snippet", Kind::Sync, 6, {}},
    {"confirm_pending_reminder", Kind::Sync, 6, {{"text", Arg::Text, false}, {"dueTs", Arg::U64, false}}},
    {"discard_pending_reminder", Kind::Sync, 6, {}},
    {"retry_cloud_instruction", Kind::Async, 6, {{"id", Arg::U64, false}}},
    {"resolve_cloud_ask", Kind::Async, 6, {{"instruction", Arg::Text, false}, {"choice", Arg::CloudAskChoice, false}}},
    {"open_cloud_quick_entry", Kind::Sync, 6, {}},
    {"close_cloud_quick_entry", Kind::Sync, 6, {}},
    {"send_cloud_quick_entry", Kind::Async, 6, {{"instruction", Arg::Text, false}, {"memory", Arg::Text, true}}},
    {"pick_cloud_quick_entry_file", Kind::Async, 6, {}},
    {"capture_cloud_quick_entry_screenshot", Kind::Async, 6, {}},
    {"clear_cloud_quick_entry_attachment", Kind::Sync, 6, {}},
    {"get_tasks", Kind::Sync, 7, {}},
    {"add_task", Kind::Sync, 7, {{"text", Arg::Text, false}}},
    {"set_task_done", Kind::Sync, 7, {{"id", Arg::U64, false}, {"done", Arg::Bool, false}}},
    {"edit_task", Kind::Sync, 7, {{"id", Arg::U64, false}, {"text", Arg::Text, false}}},
    {"remove_task", Kind::Sync, 7, {{"id", Arg::U64, false}}},
    {"reorder_task", Kind::Sync, 7, {{"id", Arg::U64, false}, {"newIndex", Arg::Usize, false}}},
    {"set_task_due", Kind::Sync, 7, {{"id", Arg::U64, false}, {"dueTs", Arg::U64, true}}},
    {"set_task_recurrence", Kind::Sync, 7, {{"id", Arg::U64, false}, {"recurrence", Arg::Recurrence, true}}},
    {"acknowledge_reminder", Kind::Sync, 7, {{"id", Arg::U64, false}}},
    {"get_notes", Kind::Sync, 7, {}},
    {"add_note", Kind::Sync, 7, {{"text", Arg::Text, false}}},
    {"update_note", Kind::Sync, 7, {{"id", Arg::U64, false}, {"text", Arg::Text, false}}},
    {"set_note_title", Kind::Sync, 7, {{"id", Arg::U64, false}, {"title", Arg::Text, false}}},
    {"set_note_tag", Kind::Sync, 7, {{"id", Arg::U64, false}, {"tag", Arg::Text, true}}},
    {"remove_note", Kind::Sync, 7, {{"id", Arg::U64, false}}},
    {"note_card_closed", Kind::Sync, 7, {}},
    {"get_contacts", Kind::Sync, 7, {}},
    {"add_contact", Kind::Sync, 7, {{"name", Arg::Text, false}, {"email", Arg::Text, true}, {"phone", Arg::Text, true}}},
    {"remove_contact", Kind::Sync, 7, {{"name", Arg::Text, false}}},
    {"update_contact", Kind::Sync, 7, {{"oldName", Arg::Text, false}, {"newName", Arg::Text, false}, {"email", Arg::Text, true}, {"phone", Arg::Text, true}}},
    {"get_dictionary", Kind::Sync, 7, {}},
    {"add_dictionary_entry", Kind::Sync, 7, {{"correct", Arg::Text, false}, {"mishears", Arg::TextList, false}}},
    {"remove_dictionary_entry", Kind::Sync, 7, {{"correct", Arg::Text, false}}},
    {"update_dictionary_entry", Kind::Sync, 7, {{"oldCorrect", Arg::Text, false}, {"newCorrect", Arg::Text, false}, {"mishears", Arg::TextList, false}}},
    {"get_snippets", Kind::Sync, 7, {}},
    {"add_snippet", Kind::Sync, 7, {{"trigger", Arg::Text, false}, {"expansion", Arg::Text, false}}},
    {"remove_snippet", Kind::Sync, 7, {{"trigger", Arg::Text, false}}},
    {"update_snippet", Kind::Sync, 7, {{"oldTrigger", Arg::Text, false}, {"newTrigger", Arg::Text, false}, {"expansion", Arg::Text, false}}},
    {"get_stats", Kind::Sync, 7, {{"tzOffsetMinutes", Arg::I32, false}}},
    {"get_monthly_stats", Kind::Sync, 7, {{"year", Arg::I32, false}, {"month", Arg::U32, false}, {"tzOffsetMinutes", Arg::I32, false}}},
    {"get_history", Kind::Sync, 7, {{"limit", Arg::Usize, false}}},
    {"get_transform_history", Kind::Sync, 7, {{"limit", Arg::Usize, false}}},
    {"load_more_history", Kind::Sync, 7, {{"tag", Arg::Text, true}, {"query", Arg::Text, true}, {"offset", Arg::Usize, false}}},
    {"get_tags", Kind::Sync, 7, {}},
    {"set_history_tag", Kind::Sync, 7, {{"tsUnix", Arg::U64, false}, {"text", Arg::Text, false}, {"tag", Arg::Text, true}}},
    {"set_history_text", Kind::Sync, 7, {{"tsUnix", Arg::U64, false}, {"text", Arg::Text, false}, {"newText", Arg::Text, false}}},
    {"delete_history_entry", Kind::Sync, 7, {{"tsUnix", Arg::U64, false}, {"text", Arg::Text, false}}},
    {"clear_history", Kind::Sync, 7, {}},
    {"get_recordings", Kind::Sync, 7, {}},
    {"start_recording", Kind::Sync, 7, {}},
    {"stop_recording", Kind::Sync, 7, {}},
    {"get_recording_status", Kind::Sync, 7, {}},
    {"remove_recording", Kind::Sync, 7, {{"id", Arg::U64, false}}},
    {"export_recording", Kind::Async, 7, {{"id", Arg::U64, false}}},
    {"get_documents", Kind::Sync, 8, {}},
    {"add_document", Kind::Async, 8, {}},
    {"rename_document", Kind::Sync, 8, {{"id", Arg::U64, false}, {"name", Arg::Text, false}}},
    {"remove_document", Kind::Sync, 8, {{"id", Arg::U64, false}}},
    {"get_document_bytes", Kind::Sync, 8, {{"id", Arg::U64, false}}},
    {"preview_document", Kind::Sync, 8, {{"id", Arg::U64, false}}},
    {"focus_document_preview", Kind::Sync, 8, {}},
    {"unfocus_document_preview", Kind::Sync, 8, {}},
    {"get_templates", Kind::Sync, 8, {}},
    {"add_template", Kind::Async, 8, {}},
    {"add_template_from_text", Kind::Sync, 8, {{"name", Arg::Text, false}, {"content", Arg::Text, false}}},
    {"rename_template", Kind::Sync, 8, {{"id", Arg::U64, false}, {"name", Arg::Text, false}}},
    {"remove_template", Kind::Sync, 8, {{"id", Arg::U64, false}}},
    {"generate_from_template", Kind::Async, 8, {{"id", Arg::U64, false}, {"values", Arg::TextMap, false}}},
    {"fill_template_text", Kind::Sync, 8, {{"id", Arg::U64, false}, {"values", Arg::TextMap, false}}},
    {"import_bulk_csv", Kind::Async, 8, {{"id", Arg::U64, false}}},
    {"pick_bulk_output_folder", Kind::Async, 8, {}},
    {"open_bulk_output_folder", Kind::Sync, 8, {{"destDir", Arg::Text, false}}},
    {"bulk_generate_from_template", Kind::Async, 8, {{"id", Arg::U64, false}, {"rows", Arg::TextMapList, false}, {"filenamePattern", Arg::Text, false}, {"destDir", Arg::Text, false}}},
    {"cloud_key_status", Kind::Sync, 9, {{"provider", Arg::Provider, false}}},
    {"set_cloud_key", Kind::Sync, 9, {{"provider", Arg::Provider, false}, {"key", Arg::Text, false}}},
    {"delete_cloud_key", Kind::Sync, 9, {{"provider", Arg::Provider, false}}},
    {"cloud_default_model", Kind::Sync, 9, {{"provider", Arg::Provider, false}}},
    {"run_cloud_action", Kind::Async, 9, {{"prompt", Arg::Text, false}, {"system", Arg::Text, true}, {"attachmentPath", Arg::Text, true}}},
    {"retry_cloud_action", Kind::Async, 9, {{"id", Arg::U64, false}}},
    {"dismiss_cloud_action", Kind::Sync, 9, {{"id", Arg::U64, false}}},
    {"get_cloud_history", Kind::Sync, 9, {{"limit", Arg::Usize, false}}},
    {"clear_cloud_history", Kind::Sync, 9, {}},
    {"set_cloud_history_tag", Kind::Sync, 9, {{"id", Arg::U64, false}, {"tag", Arg::Text, true}}},
    {"set_cloud_history_text", Kind::Sync, 9, {{"id", Arg::U64, false}, {"text", Arg::Text, false}}},
    {"delete_cloud_history_entry", Kind::Sync, 9, {{"id", Arg::U64, false}}},
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandSpec*> m;
    for (const auto& c : command_table()) m.emplace(c.name, &c);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

std::string_view subsystem_name(int subsystem) {
  switch (subsystem) {
    case 3: return "audio, speech recognition and local models";
    case 4: return "dictation controller";
    case 5: return "application shell";
    case 6: return "voice actions and overlay cards";
    case 7: return "hub content and recordings";
    case 8: return "templates and documents";
    case 9: return "cloud assistant";
    default: return "unknown";
  }
}

const std::vector<std::string_view>& enum_names(Arg type) {
  static const std::vector<std::string_view> none;
  static const std::vector<std::string_view> model_kind = {"asr_base", "asr_small", "cleanup_half"};
  static const std::vector<std::string_view> language = {"english", "spanish"};
  static const std::vector<std::string_view> provider = {"anthropic", "open_ai", "gemini"};
  static const std::vector<std::string_view> recurrence = {"daily", "weekly"};
  static const std::vector<std::string_view> choice = {"selection", "screenshot", "pdf", "just_answer"};
  switch (type) {
    case Arg::ModelKind: return model_kind;
    case Arg::Language: return language;
    case Arg::Provider: return provider;
    case Arg::Recurrence: return recurrence;
    case Arg::CloudAskChoice: return choice;
    default: return none;
  }
}

}  // namespace tavlo::app::bridge
