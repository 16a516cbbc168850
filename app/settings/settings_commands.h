// The front end's settings commands: get_settings replies the 22 keys as settings.json holds
// them; set_settings reads a whole settings object by the same rules, applies it through
// update_settings, tells the overlay its accent and corner, and rejects with the save error.
#pragma once

#include "app/bridge/registry/registry.h"
#include "core/json/json.h"
#include "core/result.h"
#include "core/settings/settings.h"

namespace tavlo::app::hotkey {

void register_settings_commands(bridge::CommandRegistry& dispatcher);

namespace imp {

// The set_settings argument as settings: "missing field `cleanup_mode`" (or
// `cleanup_level`) when one of the two required keys is absent, else the reader's message.
core::Result<core::settings::Settings> read_settings_argument(const core::json::Json& value);

bridge::Reply get_settings();
bridge::Reply set_settings(const core::json::Json& value);

}  // namespace imp

}  // namespace tavlo::app::hotkey
