// What the user sees when a command reaches a kind of action this build does not carry (cloud
// instructions past the key check), or a cloud instruction finds no usable key: one clear
// failure line in the overlay instead of silence.
#pragma once

#include <string>

#include "app/base/event_sink.h"
#include "app/dispatch/voice_actions.h"
#include "core/cloud/types.h"

namespace tavlo::app::dispatch {

// The cloud paths' line carries no "Error: " prefix, like every cloud status.
std::string cloud_unavailable_text();

// Why an overlay cloud instruction cannot start: the key check's failure with its text.
CloudKeyProblem cloud_key_problem(const core::cloud::CloudError& error);

}  // namespace tavlo::app::dispatch
