// The commands the overlay's cards send back: confirming or discarding a staged snippet,
// dictionary entry or reminder, editing or dropping the note a card shows, paging a history
// card, and previewing a reference document.
#pragma once

#include "app/bridge/registry/registry.h"

namespace tavlo::app::dispatch {

void register_voice_action_commands(bridge::CommandRegistry& registry);

}  // namespace tavlo::app::dispatch
