// The commands the overlay's cards send back: confirming or discarding a staged snippet,
// dictionary entry or reminder, the document viewer's preview and focus, the cloud chooser's
// answer and the failure card's retry, and the cloud quick entry's six. The note card's and the
// history card's commands are the hub's.
#pragma once

#include "app/bridge/registry/registry.h"

namespace tavlo::app::dispatch {

void register_voice_action_commands(bridge::CommandRegistry& registry);

}  // namespace tavlo::app::dispatch
