// The commands whose bodies belong to the dispatcher itself, registered with it as their
// stores and services come to exist.
#pragma once

#include "app/bridge/registry/registry.h"

namespace tavlo::app::bridge {

void register_inline_commands(CommandRegistry& dispatcher);

}  // namespace tavlo::app::bridge
