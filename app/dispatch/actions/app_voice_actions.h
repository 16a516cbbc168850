// The voice actions of the running application, as the dictation controller reaches them
// through the VoiceActions interface. A cloud instruction's key check reads the configured
// provider's key; sending the instruction itself is not part of this build yet, and ends in a
// clear failure line in the overlay.
#pragma once

#include <memory>

#include "app/dispatch/voice_actions.h"

namespace tavlo::app::dispatch {

std::shared_ptr<VoiceActions> make_app_voice_actions();

}  // namespace tavlo::app::dispatch
