// The shell's application handle as the hub's background work sees it: the windows' event
// sink, stored once by start-up. Until then the hub emits nothing (a reminder pass before
// start-up has no window to tell).
#pragma once

#include <memory>

#include "app/base/event_sink.h"

namespace tavlo::app::hub {

// The first handle stored wins.
void store_app_handle(std::shared_ptr<base::EventSink> app);
// Null before start-up stored it.
std::shared_ptr<base::EventSink> app_handle();

}  // namespace tavlo::app::hub
