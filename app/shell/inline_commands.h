// The shell's own small commands (the time-zone offset, which also starts the monthly usage
// report, the storage issues, the hub's escape) and the history and statistics edits that need
// nothing but the store slots.
#pragma once

#include "app/bridge/registry/registry.h"

namespace tavlo::app::shell {

void register_inline_commands(bridge::CommandRegistry& dispatcher);

}  // namespace tavlo::app::shell
