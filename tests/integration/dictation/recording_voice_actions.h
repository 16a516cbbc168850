// Voice actions that only write down what reached them, as "name(argument)" lines, so that a
// test sees which action a command was routed to and with which text.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dispatch/voice_actions.h"

namespace tavlo::test {

// Each action writes one "name(argument)" line to a list shared under a mutex, except
// contact_email, contact_whatsapp and cloud_key_state, which only answer. The answering actions
// return the public fields below or a fixed value. A test sets those fields before typing or
// speaking the command, because the worker reads them when the command runs.
class RecordingVoiceActions final : public app::dispatch::VoiceActions {
 public:
  // Returns a copy taken under the lock, so a test can read it while the worker still adds lines.
  // To wait for a new call, a test compares the size before typing with a fresh copy taken
  // afterwards.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // What the answering actions give back.
  bool task_added = true;
  // Handed back unchanged by transform_text; left empty, the transform gives no replacement text.
  std::optional<std::pair<std::string, app::dispatch::TransformKind>> transformed;
  // The lookup is an exact match on the whole text, so "Ana" and "ana" are different keys and a
  // miss means no saved contact; both the email and the WhatsApp lookups read this map.
  std::map<std::string, app::dispatch::ContactHit> contacts;  // by the whole text
  // Handed back by cloud_key_state; left empty, no key problem is reported.
  std::optional<app::dispatch::CloudKeyProblem> key_problem;

  // The timestamp is dropped, so the line shows only the described command, the text and the zone,
  // for example "run_text_command(AddTask, buy milk, tz 0)".
  void run_text_command(app::base::EventSink&, const app::dispatch::Command& command,
                        std::string text, std::uint64_t, std::int32_t tz) override {
    add("run_text_command(" + core::command::describe(command) + ", " + text + ", tz " +
        std::to_string(tz) + ")");
  }
  // Always reports success with "Opened " and the name, whatever the name is.
  std::pair<std::string, bool> open_app(const std::string& name) override {
    add("open_app(" + name + ")");
    return {"Opened " + name, true};
  }
  void search_drive(app::base::EventSink&, const std::string& q) override { add("search_drive(" + q + ")"); }
  void search_google(app::base::EventSink&, const std::string& q) override { add("search_google(" + q + ")"); }
  void pull_up(app::base::EventSink&, const app::dispatch::PullUpTarget& target) override {
    // The target is wrapped in PullUp before it is described, so a pull-up of tasks is recorded as
    // "pull_up(PullUp(Tasks))".
    add("pull_up(" + core::command::describe(core::command::PullUp{target}) + ")");
  }
  void stage_dictionary_entry(app::base::EventSink&, const std::string& t) override {
    add("stage_dictionary_entry(" + t + ")");
  }
  void stage_snippet(app::base::EventSink&, const std::string& t) override { add("stage_snippet(" + t + ")"); }
  void stage_note(app::base::EventSink&) override { add("stage_note()"); }
  void stage_reminder(app::base::EventSink&, const std::string& t, std::uint64_t, std::int32_t) override {
    add("stage_reminder(" + t + ")");
  }
  void show_document(app::base::EventSink&, const std::string& t) override { add("show_document(" + t + ")"); }
  void open_template(app::base::EventSink&, const std::string& t) override { add("open_template(" + t + ")"); }
  void preview_recording(app::base::EventSink&) override { add("preview_recording()"); }
  std::optional<std::pair<std::string, app::dispatch::TransformKind>> transform_text(
      app::base::EventSink&, app::dispatch::TransformKind, const std::string& t) override {
    add("transform_text(" + t + ")");
    return transformed;
  }
  void transform_selection(app::base::EventSink&, app::dispatch::TransformKind,
                           const std::string& s) override {
    add("transform_selection(" + s + ")");
  }
  // An absent tag is recorded as empty parentheses, the same as an empty tag.
  core::Status clip_selection(app::base::EventSink&, const std::optional<std::string>& tag) override {
    add("clip_selection(" + tag.value_or("") + ")");
    return {};
  }
  void stage_blank_email(app::base::EventSink&, const std::string& t) override { add("stage_blank_email(" + t + ")"); }
  void draft_email_reply(app::base::EventSink&, const std::string& s) override { add("draft_email_reply(" + s + ")"); }
  void email_to_contact(app::base::EventSink&, const std::string& t) override { add("email_to_contact(" + t + ")"); }
  std::optional<app::dispatch::ContactHit> contact_email(const std::string& t) override {
    auto it = contacts.find(t);
    if (it == contacts.end()) return std::nullopt;
    return it->second;
  }
  void stage_blank_whatsapp(app::base::EventSink&, const std::string& t) override {
    add("stage_blank_whatsapp(" + t + ")");
  }
  void whatsapp_to_contact(app::base::EventSink&, const std::string& t) override {
    add("whatsapp_to_contact(" + t + ")");
  }
  std::optional<app::dispatch::ContactHit> contact_whatsapp(const std::string& t) override {
    // Uses the same contacts map and lookup as email, so one saved entry answers both.
    return contact_email(t);
  }
  std::optional<app::dispatch::CloudKeyProblem> cloud_key_state() override { return key_problem; }
  void emit_cloud_failure(app::base::EventSink&, const app::dispatch::CloudKeyProblem& p) override {
    // Records only the enum name of the error code, not the rest of the problem.
    add("emit_cloud_failure(" + std::string(core::json::enum_name(p.error.code)) + ")");
  }
  void run_cloud_instruction(app::base::EventSink&, const std::string& i,
                             app::dispatch::CloudIntent) override {
    add("run_cloud_instruction(" + i + ")");
  }
  // The call is recorded even when task_added is false, so a failed save still shows which text
  // reached it.
  bool add_task_and_save(std::string text) override {
    add("add_task_and_save(" + text + ")");
    return task_added;
  }
  void record_email_drafted() override { add("record_email_drafted()"); }

 private:
  void add(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  // Declared mutable so that the const calls() can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace tavlo::test
