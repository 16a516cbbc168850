// What the user sees when a command reaches a kind of action this build does not carry (cloud
// instructions): one clear failure line in the overlay instead of silence.
#pragma once

#include <string>

#include "app/base/event_sink.h"

namespace tavlo::app::dispatch {

// The cloud paths' line carries no "Error: " prefix, like every cloud status.
std::string cloud_unavailable_text();

}  // namespace tavlo::app::dispatch
