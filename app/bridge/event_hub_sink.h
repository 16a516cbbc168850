// The application handle as the controller sees it (an event sink), over the bridge's
// per-window event streams.
#pragma once

#include "app/bridge/event_hub.h"
#include "app/base/event_sink.h"

namespace tavlo::app::bridge {

class EventHubSink final : public base::EventSink {
 public:
  explicit EventHubSink(EventHub& hub) : hub_(hub) {}
  bool emit(base::Window window, std::string_view event, const core::json::Json& payload) override {
    return hub_.emit(std::string(base::window_label(window)), event, payload);
  }

 private:
  EventHub& hub_;
};

}  // namespace tavlo::app::bridge
