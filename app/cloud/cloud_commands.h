// The cloud assistant's commands: the API keys (cloud_key_status, set_cloud_key,
// delete_cloud_key, cloud_default_model), the hub's cloud actions (run_cloud_action and
// retry_cloud_action on the task pool, dismiss_cloud_action) and the answer history
// (get_cloud_history, clear_cloud_history, set_cloud_history_tag; its text edit and deletion
// are the shell's inline commands).
#pragma once

#include "app/bridge/registry/registry.h"

namespace tavlo::app::cloud {

void register_cloud_commands(bridge::CommandRegistry& registry);

}  // namespace tavlo::app::cloud
