/*
 * Maps machine pill states to overlay pill names and sends the controller's events through an
 * EventSink, discarding whether they arrived. emit_pill_state counts each pill shown in
 * pill_generation, so a delayed return to idle can tell whether another pill came in between.
 */
#include "app/hotkey/session/events.h"

#include "core/json/json.h"

namespace tavlo::app::hotkey {

using core::json::Json;
using core::state::machine::PillState;

std::optional<std::string_view> pill_for(PillState state) {
  // Switches on the state's underlying number: 1 and 2 give no pill, and any value above 5 shows
  // the error pill.
  switch (static_cast<std::uint8_t>(state)) {
    case 0: return pill::kIdle;
    case 1:
    case 2: return std::nullopt;
    case 3: return pill::kTranscribing;
    case 4: return pill::kDone;
    case 5: return pill::kCancelled;
    default: return pill::kError;
  }
}

void emit_demo_pill_state(base::EventSink& app, std::string_view name) {
  (void)app.emit(base::Window::Overlay, event::kPillState, Json{{"state", std::string(name)}});
}

namespace imp {

std::uint64_t emit_pill_state(Controller& c, base::EventSink& app, std::string_view name) {
  log_line(c, "[kobu] pill -> " + std::string(name));
  (void)app.emit(base::Window::Overlay, event::kPillState, Json{{"state", std::string(name)}});
  // fetch_add returns the previous count, so +1 is the new generation: from 4 this returns 5.
  return c.pill_generation.fetch_add(1) + 1;
}

std::uint64_t emit_pill_state(base::EventSink& app, std::string_view name) {
  return emit_pill_state(*controller(), app, name);
}

void emit_typed_armed(const Controller& c, bool armed) {
  // With no stored handle nothing is sent, and the emit result is discarded.
  if (auto app = app_handle(c)) (void)app->emit(base::Window::Overlay, event::kTypedArmed, Json(armed));
}

void emit_typed_armed(bool armed) { emit_typed_armed(*controller(), armed); }

void emit_quick_entry_toggle(const Controller& c) {
  if (auto app = app_handle(c)) (void)app->emit(base::Window::Overlay, event::kQuickEntryToggle, Json());
}

void emit_quick_entry_toggle() { emit_quick_entry_toggle(*controller()); }

void emit_recording_transcript_ready(std::uint64_t recording_id) {
  if (auto app = app_handle(*controller()))
    (void)app->emit(base::Window::Main, event::kRecordingTranscriptReady,
                    Json{{"recording_id", recording_id}});
}

bool emit_status(base::EventSink& app, const std::string& text, bool ok) {
  return app.emit(base::Window::Overlay, event::kStatus, Json{{"text", text}, {"ok", ok}});
}

}  // namespace imp
}  // namespace tavlo::app::hotkey
