/*
 * Adapts the dispatch actions to the VoiceActions interface: each override forwards its arguments
 * to the dispatch function of the same name, and make_app_voice_actions hands the dictation
 * controller one object through which it reaches them all. A few overrides add a step: open_app
 * supplies the interface language, the contact lookups keep only the found message, the spoken
 * cloud instruction passes no target application, and adding a task reduces its result to success
 * or failure. The class holds no state of its own.
 */
#include "app/dispatch/actions/app_voice_actions.h"

#include "app/dispatch/actions/cards.h"
#include "app/dispatch/actions/cloud_instructions.h"
#include "app/dispatch/actions/email.h"
#include "app/dispatch/actions/handoffs.h"
#include "app/dispatch/actions/pull_up.h"
#include "app/dispatch/actions/router.h"
#include "app/dispatch/actions/transforms.h"
#include "app/dispatch/actions/whatsapp.h"
#include "app/dispatch/open.h"
#include "app/settings/settings_hooks.h"
#include "app/settings/settings_store.h"
#include "app/hub/stats.h"
#include "app/hub/tasks.h"

namespace tavlo::app::dispatch {

namespace {

class AppVoiceActions final : public VoiceActions {
 public:
  void run_text_command(base::EventSink& app, const Command& command, std::string text, std::uint64_t now_unix,
                        std::int32_t tz_offset_minutes) override {
    dispatch::run_text_command(app, command, text, now_unix, tz_offset_minutes);
  }

  // The name goes with whether the interface is Spanish; the returned pair is passed back
  // unchanged.
  std::pair<std::string, bool> open_app(const std::string& name) override {
    return dispatch::open_app(name, hotkey::imp::is_spanish());
  }
  // Both searches show their results through the sink they are given.
  void search_drive(base::EventSink& app, const std::string& query) override { dispatch::search_drive(app, query); }
  void search_google(base::EventSink& app, const std::string& query) override {
    dispatch::search_google(app, query);
  }
  void pull_up(base::EventSink& app, const PullUpTarget& target) override { dispatch::pull_up(app, target); }

  // Staging shows a confirmation card and focuses the overlay; nothing is written until the card
  // is confirmed.
  void stage_dictionary_entry(base::EventSink& app, const std::string& text) override {
    dispatch::stage_dictionary_entry(app, text);
  }
  void stage_snippet(base::EventSink& app, const std::string& text) override { dispatch::stage_snippet(app, text); }
  void stage_note(base::EventSink& app) override { dispatch::stage_note(app); }
  // The clock and time-zone offset come from the caller, so the reminder's time is read against
  // the moment of dictation.
  void stage_reminder(base::EventSink& app, const std::string& text, std::uint64_t now_unix,
                      std::int32_t tz_offset_minutes) override {
    dispatch::stage_reminder(app, text, now_unix, tz_offset_minutes);
  }
  void show_document(base::EventSink& app, const std::string& text) override { dispatch::show_document(app, text); }
  void open_template(base::EventSink& app, const std::string& text) override { dispatch::open_template(app, text); }
  void preview_recording(base::EventSink& app) override { dispatch::preview_recording(app); }

  // The optional pair is returned as is, so an empty result reaches the controller unchanged.
  std::optional<std::pair<std::string, TransformKind>> transform_text(base::EventSink& app, TransformKind kind,
                                                                      const std::string& text) override {
    return dispatch::transform_text(app, kind, text);
  }
  void transform_selection(base::EventSink& app, TransformKind kind, const std::string& selected) override {
    dispatch::transform_selection(app, kind, selected);
  }
  // The status is returned so the controller can tell whether the clip was kept.
  core::Status clip_selection(base::EventSink& app, const std::optional<std::string>& tag) override {
    return dispatch::clip_selection(app, tag);
  }

  void stage_blank_email(base::EventSink& app, const std::string& text) override {
    dispatch::stage_blank_email(app, text);
  }
  void draft_email_reply(base::EventSink& app, const std::string& selected) override {
    dispatch::draft_email_reply(app, selected);
  }
  void email_to_contact(base::EventSink& app, const std::string& text) override {
    dispatch::email_to_contact(app, text);
  }
  // Of a found contact only its message is kept in the ContactHit; no match gives an empty
  // optional.
  std::optional<ContactHit> contact_email(const std::string& text) override {
    if (auto found = dispatch::contact_email(text)) return ContactHit{found->message};
    return std::nullopt;
  }
  void stage_blank_whatsapp(base::EventSink& app, const std::string& text) override {
    dispatch::stage_blank_whatsapp(app, text);
  }
  void whatsapp_to_contact(base::EventSink& app, const std::string& text) override {
    dispatch::whatsapp_to_contact(app, text);
  }
  // Same reduction as contact_email: just the message, or nothing.
  std::optional<ContactHit> contact_whatsapp(const std::string& text) override {
    if (auto found = dispatch::contact_whatsapp(text)) return ContactHit{found->message};
    return std::nullopt;
  }

  // Empty means the configured provider's key was read; otherwise the value describes the problem
  // for the failure card.
  std::optional<CloudKeyProblem> cloud_key_state() override { return dispatch::cloud_key_state(); }
  void emit_cloud_failure(base::EventSink& app, const CloudKeyProblem& problem) override {
    dispatch::emit_cloud_failure(app, problem);
  }
  // A spoken instruction works on whatever is in front now: it has no target to bring back.
  void run_cloud_instruction(base::EventSink& app, const std::string& instruction, CloudIntent intent) override {
    dispatch::run_cloud_instruction(app, instruction, intent, std::nullopt);
  }

  // The added task itself is dropped: the controller learns only whether the add and save produced
  // one.
  bool add_task_and_save(std::string text) override { return tasks::add_task_and_save(text).has_value(); }
  // Counts one drafted email in the stats.
  void record_email_drafted() override { stats::record_email_drafted(); }
};

}  // namespace

// Each call makes a new instance; since none holds state, any two behave alike.
std::shared_ptr<VoiceActions> make_app_voice_actions() { return std::make_shared<AppVoiceActions>(); }

}  // namespace tavlo::app::dispatch
