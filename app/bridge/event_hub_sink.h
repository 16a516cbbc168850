// The application handle as the controller sees it (an event sink), over the bridge's
// per-window event streams.
#pragma once

#include "app/bridge/event_hub.h"
#include "platform/event_sink.h"

namespace tavlo::app::bridge {

class EventHubSink final : public platform::EventSink {
 public:
  explicit EventHubSink(EventHub& hub) : hub_(hub) {}
  bool emit(const std::string& window, const std::string& event, const core::json::Json& payload) override {
    return hub_.emit(window, event, payload);
  }

 private:
  EventHub& hub_;
};

}  // namespace tavlo::app::bridge
