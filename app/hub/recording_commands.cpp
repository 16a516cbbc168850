/*
 * Registers the bridge handlers for long-form recordings. Each one is a thin call into the
 * recordings module whose result is wrapped in JSON.
 */
#include "app/hub/commands.h"
#include "app/hub/recordings.h"

namespace tavlo::app::recordings {

using bridge::Call;
using bridge::Reply;
using core::json::Json;

void register_recording_commands(bridge::CommandRegistry& d) {
  d.register_handler("get_recordings", [](const Call&) -> Reply { return list_recordings(); });
  // true only when the removal from the index was saved.
  d.register_handler("remove_recording",
                     [](const Call& call) -> Reply { return Json(remove_recording(call.args.get<std::uint64_t>("id"))); });
  // Runs on the task pool: the reading, the dialog and the writing may all take a while.
  d.register_handler("export_recording",
                     [](const Call& call) -> Reply { return Json(export_recording(call.args.get<std::uint64_t>("id"))); });
  d.register_handler("start_recording", [](const Call&) -> Reply { return Json(start_new_recording()); });
  d.register_handler("stop_recording", [](const Call&) -> Reply {
    auto recording = stop_active_recording();
    // When no recording was active or it could not be listed, the reply is null instead of an
    // item.
    return recording ? std::move(*recording) : Json(nullptr);
  });
  d.register_handler("get_recording_status", [](const Call&) -> Reply { return live_status().to_json(); });
}

}  // namespace tavlo::app::recordings
