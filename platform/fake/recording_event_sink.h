// An event sink that keeps every event it is given, for tests to inspect or wait for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event_sink.h"

namespace tavlo::platform {

struct EmittedEvent {
  std::string window;
  std::string event;
  core::json::Json payload;
};

class RecordingEventSink final : public EventSink {
 public:
  bool emit(const std::string& window, const std::string& event,
            const core::json::Json& payload) override;

  std::vector<EmittedEvent> events() const;
  // Only the events of one name, in order.
  std::vector<EmittedEvent> named(const std::string& event) const;
  void clear();
  // What emit answers (the event is recorded either way): false plays a missing window.
  void set_delivering(bool delivering);

  // Waits until `done` holds for the events so far; false when `timeout` ran out.
  bool wait_until(const std::function<bool(const std::vector<EmittedEvent>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until at least `count` events named `event` have been emitted.
  bool wait_for_count(const std::string& event, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<EmittedEvent> events_;
  bool delivering_ = true;
};

}  // namespace tavlo::platform
