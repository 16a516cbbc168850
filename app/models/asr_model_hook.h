// The slot through which the model downloader reaches the dictation controller's speech
// model loader after every model file that lands. The controller fills it at start-up;
// until then a finished download loads nothing.
#pragma once

#include <functional>

namespace tavlo::app::models {

using LoadAsrModel = std::function<void()>;

// Replaces the loader (an empty function clears the slot).
void set_load_asr_model(LoadAsrModel loader);

// Runs the loader on the calling thread; nothing when the slot is empty.
void load_asr_model();

}  // namespace tavlo::app::models
