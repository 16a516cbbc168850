// Events to the application's windows, by window label ("kobu_bar" for the overlay, "main" for
// the hub). Safe to call from any thread; never waits for the window.
#pragma once

#include <string>

#include "core/json/json.h"

namespace tavlo::platform {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // True when the event reached the window; most callers ignore the answer.
  virtual bool emit(const std::string& window, const std::string& event,
                    const core::json::Json& payload) = 0;
};

}  // namespace tavlo::platform
