#include "app/dispatch/voice_actions.h"

#include <mutex>

#include "core/json/json.h"
#include "core/text/unicode.h"

namespace tavlo::app::dispatch {
namespace {

struct Slots {
  std::mutex mu;
  std::shared_ptr<VoiceActions> actions;
  std::optional<std::string> last_output;
  std::optional<platform::ProcessId> cloud_ask_target;
};

Slots& slots() {
  static Slots s;
  return s;
}

}  // namespace

void install_voice_actions(std::shared_ptr<VoiceActions> actions) {
  std::lock_guard lock(slots().mu);
  slots().actions = std::move(actions);
}

std::shared_ptr<VoiceActions> voice_actions() {
  std::lock_guard lock(slots().mu);
  return slots().actions;
}

void emit_status(platform::EventSink& app, const FlowbarStatusPayload& status) {
  (void)app.emit("kobu_bar", "kobu://flowbar/status",
                 core::json::Json{{"text", status.text}, {"ok", status.ok}, {"sticky", status.sticky}});
}

void status_result(platform::EventSink& app, const std::string& text,
                   const std::optional<std::string>& error) {
  if (error) {
    emit_status(app, {"Error: " + *error, false, false});
  } else {
    emit_status(app, {text, true, false});
  }
}

void status_text(platform::EventSink& app, const std::string& text, bool ok) {
  emit_status(app, {text, ok, false});
}

std::string capitalize_first(const std::string& text) {
  if (text.empty()) return text;
  std::size_t pos = 0;
  core::text::next_code_point(text, pos);
  return core::text::to_upper(std::string_view(text).substr(0, pos)) + text.substr(pos);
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
  return std::exchange(slots().cloud_ask_target, std::nullopt);
}

#ifdef TAVLO_TEST_HOOKS
void reset_voice_actions_for_tests() {
  std::lock_guard lock(slots().mu);
  slots().actions.reset();
  slots().last_output.reset();
  slots().cloud_ask_target.reset();
}
#endif

}  // namespace tavlo::app::dispatch
