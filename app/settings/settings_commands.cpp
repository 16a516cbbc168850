/*
 * Turns the bridge's get_settings and set_settings calls into store reads and writes: the reply is
 * the snapshot as JSON, and a set call is checked, read into Settings, given to update_settings
 * and announced to the overlay.
 */
#include "app/settings/settings_commands.h"

#include "app/base/events.h"
#include "app/runtime/runtime.h"
#include "app/settings/settings_store.h"
#include "core/json/reader.h"

namespace tavlo::app::hotkey {

namespace imp {

using core::json::Json;
using core::settings::Settings;

core::Result<Settings> read_settings_argument(const Json& value) {
  // Only an object is checked for the two keys; any other value goes straight to the reader, whose
  // error is returned.
  if (value.is_object()) {
    for (const char* key : {"cleanup_mode", "cleanup_level"})
      if (!value.contains(key)) return core::Err("missing field `" + std::string(key) + "`");
  }
  return core::json::read_value<Settings>(value);
}

bridge::Reply get_settings() { return settings_snapshot().to_json(); }

bridge::Reply set_settings(const Json& value) {
  auto next = read_settings_argument(value);
  if (!next) return bridge::reject(Json(next.error()));
  // Copied before next is moved into the store.
  const std::string accent = next->accent_color;
  const auto corner = next->overlay_corner;
  auto saved = update_settings(std::move(*next));
  // Sent whatever the save gave; a missing window is no failure of the command.
  if (const auto& app = runtime::current().services().events)
    (void)app->emit(base::Window::Overlay, event::kOverlaySettings,
                    Json{{"accent", accent}, {"overlay_corner", core::json::to_json(corner)}});
  // The overlay event has gone out before this check, so a failed save rejects after the overlay
  // already has the new accent and corner.
  if (!saved) return bridge::reject(Json(saved.error().text()));
  return Json(nullptr);
}

}  // namespace imp

void register_settings_commands(bridge::CommandRegistry& dispatcher) {
  dispatcher.register_handler("get_settings", [](const bridge::Call&) { return imp::get_settings(); });
  dispatcher.register_handler("set_settings", [](const bridge::Call& call) {
    return imp::set_settings(call.args.value("settings"));
  });
}

}  // namespace tavlo::app::hotkey
