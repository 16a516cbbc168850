// The voice actions as the dictation controller sees them: cards, transforms, searches, cloud
// instructions, pull-up lists and the hub operations they stand on. The controller decides
// which action a command reaches and with which text; the actions themselves live behind this
// interface, installed once at start-up (tests install a recording one).
//
// Also here: the overlay status emitters every action reports through, the last delivered
// output that "repaste" uses, and the cloud chooser's target application.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/cloud/intent.h"
#include "core/cloud/result.h"
#include "core/command/command.h"
#include "core/result.h"
#include "app/base/event_sink.h"
#include "platform/workspace.h"

namespace tavlo::app::dispatch {

using core::cleanup::TransformKind;
using core::cloud::CloudIntent;
using core::command::Command;
using core::command::PullUpTarget;

// What a contact lookup in a spoken or typed "e-mail to …" / "WhatsApp to …" finds: the words
// after the contact's name that form the message.
struct ContactHit {
  std::string message;
};

// Why a cloud instruction cannot be sent (no usable key for the configured provider): the
// failure the overlay's failure card shows, never with a retry id.
using CloudKeyProblem = core::cloud::CloudFailed;

class VoiceActions {
 public:
  virtual ~VoiceActions() = default;

  // ---- the router of text commands: a command's words go here instead of being pasted
  virtual void run_text_command(base::EventSink& app, const Command& command, std::string text,
                                std::uint64_t now_unix, std::int32_t tz_offset_minutes) = 0;

  // ---- simple actions
  // The status to show (text, ok).
  virtual std::pair<std::string, bool> open_app(const std::string& name) = 0;
  virtual void search_drive(base::EventSink& app, const std::string& query) = 0;
  virtual void search_google(base::EventSink& app, const std::string& query) = 0;
  virtual void pull_up(base::EventSink& app, const PullUpTarget& target) = 0;

  // ---- cards
  virtual void stage_dictionary_entry(base::EventSink& app, const std::string& text) = 0;
  virtual void stage_snippet(base::EventSink& app, const std::string& text) = 0;
  virtual void stage_note(base::EventSink& app) = 0;
  virtual void stage_reminder(base::EventSink& app, const std::string& text,
                              std::uint64_t now_unix, std::int32_t tz_offset_minutes) = 0;
  virtual void show_document(base::EventSink& app, const std::string& text) = 0;
  virtual void open_template(base::EventSink& app, const std::string& text) = 0;
  virtual void preview_recording(base::EventSink& app) = 0;

  // ---- transforms
  // Transforms dictated words (e-mail, translations); nothing when it failed and reported it.
  virtual std::optional<std::pair<std::string, TransformKind>> transform_text(
      base::EventSink& app, TransformKind kind, const std::string& text) = 0;
  virtual void transform_selection(base::EventSink& app, TransformKind kind,
                                   const std::string& selected) = 0;
  virtual core::Status clip_selection(base::EventSink& app,
                                      const std::optional<std::string>& tag) = 0;

  // ---- e-mail and WhatsApp
  virtual void stage_blank_email(base::EventSink& app, const std::string& text) = 0;
  virtual void draft_email_reply(base::EventSink& app, const std::string& selected) = 0;
  virtual void email_to_contact(base::EventSink& app, const std::string& text) = 0;
  virtual std::optional<ContactHit> contact_email(const std::string& text) = 0;
  virtual void stage_blank_whatsapp(base::EventSink& app, const std::string& text) = 0;
  virtual void whatsapp_to_contact(base::EventSink& app, const std::string& text) = 0;
  virtual std::optional<ContactHit> contact_whatsapp(const std::string& text) = 0;

  // ---- cloud instructions
  // Nothing when the configured provider has a usable key.
  virtual std::optional<CloudKeyProblem> cloud_key_state() = 0;
  // The failure card.
  virtual void emit_cloud_failure(base::EventSink& app, const CloudKeyProblem& problem) = 0;
  // Gathers what the intent asks for, sends the instruction and shows the answer or the
  // failure; blocks its thread until then.
  virtual void run_cloud_instruction(base::EventSink& app, const std::string& instruction,
                                     CloudIntent intent) = 0;

  // ---- hub operations
  // True when a task was added (and saved).
  virtual bool add_task_and_save(std::string text) = 0;
  virtual void record_email_drafted() = 0;
};

// The installed actions; null until start-up (or a test) installs them.
void install_voice_actions(std::shared_ptr<VoiceActions> actions);
std::shared_ptr<VoiceActions> voice_actions();

// ---- overlay status: "kobu://flowbar/status" {text, ok, sticky} to the overlay
struct FlowbarStatusPayload {
  std::string text;
  bool ok = true;
  bool sticky = false;
};
void emit_status(base::EventSink& app, const FlowbarStatusPayload& status);
// The text with ok true, or "Error: " and the error with ok false; never sticky.
void status_result(base::EventSink& app, const std::string& text,
                   const std::optional<std::string>& error);
void status_text(base::EventSink& app, const std::string& text, bool ok);
// The first character in upper case (full case mapping), the rest unchanged.
std::string capitalize_first(const std::string& text);

// ---- the summary card: "kobu://flowbar/summary" {heading, text} to the overlay
struct FlowbarSummaryPayload {
  std::string heading;
  std::string text;
};
void emit_summary(base::EventSink& app, const FlowbarSummaryPayload& summary);

// Gives the overlay the keyboard focus, so that a card just shown takes typed input at once;
// nothing when there is no overlay window.
void overlay_window();

// ---- the last delivered output, for "repaste"
void remember_last_output(std::string text);
std::optional<std::string> last_output();

// ---- The cloud chooser's target: the application in front when the cloud chooser was shown
void set_cloud_ask_target(std::optional<platform::ProcessId> pid);
std::optional<platform::ProcessId> take_cloud_ask_target();


}  // namespace tavlo::app::dispatch
