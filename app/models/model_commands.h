// The model commands of the hub: status of the three model files, the first-run downloads,
// one download, and a forced re-download.
#pragma once

#include "app/bridge/registry/registry.h"
#include "app/models/app_handle.h"

namespace tavlo::app::models {

void register_model_commands(bridge::CommandRegistry& dispatcher, AppHandlePtr app);

}  // namespace tavlo::app::models
