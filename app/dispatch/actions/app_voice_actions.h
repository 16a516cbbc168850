// The voice actions of the running application, as the dictation controller reaches them
// through the VoiceActions interface.
#pragma once

#include <memory>

#include "app/dispatch/voice_actions.h"

namespace tavlo::app::dispatch {

std::shared_ptr<VoiceActions> make_app_voice_actions();

}  // namespace tavlo::app::dispatch
