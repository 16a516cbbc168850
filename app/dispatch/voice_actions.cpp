/*
 * Keeps the state behind the voice-actions interface in one Slots record taken from the runtime,
 * each accessor locking its mutex for a single read or write, and turns status and summary
 * payloads into overlay events.
 */
#include "app/dispatch/voice_actions.h"

#include <mutex>

#include "core/json/json.h"
#include "core/text/unicode.h"
#include "app/runtime/runtime.h"
#include "app/base/events.h"

namespace tavlo::app::dispatch {
namespace {

// One mutex guards all three fields; no accessor calls out while holding it, so the locks never
// nest.
struct Slots {
  std::mutex mu;
  std::shared_ptr<VoiceActions> actions;
  std::optional<std::string> last_output;
  std::optional<platform::ProcessId> cloud_ask_target;
};

Slots& slots() { return *runtime::part<Slots>(); }

}  // namespace

void install_voice_actions(std::shared_ptr<VoiceActions> actions) {
  std::lock_guard lock(slots().mu);
  slots().actions = std::move(actions);
}

std::shared_ptr<VoiceActions> voice_actions() {
  std::lock_guard lock(slots().mu);
  // Returns a copy of the shared pointer, so the caller keeps the actions alive even if another
  // install replaces them meanwhile.
  return slots().actions;
}

void emit_status(base::EventSink& app, const FlowbarStatusPayload& status) {
  (void)app.emit(base::Window::Overlay, event::kStatus,
                 core::json::Json{{"text", status.text}, {"ok", status.ok}, {"sticky", status.sticky}});
}

void status_result(base::EventSink& app, const std::string& text,
                   const std::optional<std::string>& error) {
  if (error) {
    emit_status(app, {"Error: " + *error, false, false});
  } else {
    emit_status(app, {text, true, false});
  }
}

void status_text(base::EventSink& app, const std::string& text, bool ok) {
  emit_status(app, {text, ok, false});
}

std::string capitalize_first(const std::string& text) {
  if (text.empty()) return text;
  std::size_t pos = 0;
  // next_code_point moves pos past the first code point, so only that prefix is upper-cased; e.g.
  // "élan" upper-cases the two bytes of é and keeps "lan".
  core::text::next_code_point(text, pos);
  return core::text::to_upper(std::string_view(text).substr(0, pos)) + text.substr(pos);
}

void emit_summary(base::EventSink& app, const FlowbarSummaryPayload& summary) {
  (void)app.emit(base::Window::Overlay, event::kSummary,
                 core::json::Json{{"heading", summary.heading}, {"text", summary.text}});
}

void overlay_window() {
  if (const auto windows = runtime::current().services().windows) windows->focus_overlay();
}

void remember_last_output(std::string text) {
  std::lock_guard lock(slots().mu);
  slots().last_output = std::move(text);
}

std::optional<std::string> last_output() {
  std::lock_guard lock(slots().mu);
  return slots().last_output;
}

void set_cloud_ask_target(std::optional<platform::ProcessId> pid) {
  std::lock_guard lock(slots().mu);
  slots().cloud_ask_target = pid;
}

std::optional<platform::ProcessId> take_cloud_ask_target() {
  std::lock_guard lock(slots().mu);
  // Reads and clears in one locked step, so a target reaches at most one taker.
  return std::exchange(slots().cloud_ask_target, std::nullopt);
}


}  // namespace tavlo::app::dispatch
